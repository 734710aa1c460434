// Timing by interleaved pairs: each pair runs the subject and its anchor one right after the
// other (in turns, which of them goes first), so a change of the machine's load weighs on both
// sides of one ratio; the verdict is the median of the pairs' ratios, which a burst of load in
// one pair does not move.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

template <typename Step> double secondsOf(Step step)
{
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Pairs {
    std::vector<double> subject;
    std::vector<double> anchor;
    // Subject over anchor, pair by pair.
    std::vector<double> ratios;

    double medianRatio() const { return median(ratios); }
    double medianSubject() const { return median(subject); }
    double medianAnchor() const { return median(anchor); }
};

// `pairs` pairs of steps that time themselves and return their seconds.
template <typename Subject, typename Anchor> Pairs pairsOf(int pairs, Subject subjectSeconds, Anchor anchorSeconds)
{
    Pairs result;
    for (int pair = 0; pair < pairs; ++pair) {
        double subject = 0;
        double anchor = 0;
        if (pair % 2) {
            anchor = anchorSeconds();
            subject = subjectSeconds();
        } else {
            subject = subjectSeconds();
            anchor = anchorSeconds();
        }
        result.subject.push_back(subject);
        result.anchor.push_back(anchor);
        result.ratios.push_back(subject / anchor);
    }
    return result;
}

// `pairs` timed pairs of steps.
template <typename Subject, typename Anchor> Pairs timePairs(int pairs, Subject subject, Anchor anchor)
{
    return pairsOf(
        pairs, [&subject] { return secondsOf(subject); }, [&anchor] { return secondsOf(anchor); });
}

// Prints one bound's line and says whether it held: `figure` at most `limit`, or at least it
// when `atLeast`.
inline bool judge(const std::string &what, double figure, double limit, bool atLeast = false)
{
    const bool held = atLeast ? figure >= limit : figure <= limit;
    std::printf("  %s: %.4g (%s %.4g)%s\n", what.c_str(), figure, atLeast ? "at least" : "at most", limit,
                held ? "" : "  OUT OF BOUNDS");
    return held;
}

inline std::string ratiosText(const std::vector<double> &ratios)
{
    std::string text;
    char number[32];
    for (const double ratio : ratios) {
        std::snprintf(number, sizeof number, "%s%.2f", text.empty() ? "" : " ", ratio);
        text += number;
    }
    return text;
}

// The last line of every bench, and its exit status.
inline int verdict(bool held)
{
    std::printf("%s\n", held ? "within the bounds" : "OUT OF BOUNDS");
    return held ? 0 : 1;
}

} // namespace bench
