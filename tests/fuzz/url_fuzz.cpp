// URLs from settings and answers: a URL that parses formats to a text that parses to the
// same parts.
#include "fuzzsupport.h"
#include "url.h"

#include <QStringList>

#include <string>

namespace {

QStringList parts(const talrix::Url &url)
{
    QStringList texts;
    for (const talrix::String *part : {&url.scheme, &url.user, &url.password, &url.host, &url.path, &url.query,
                                       &url.fragment})
        texts << QString::fromUtf8(part->Text());
    return texts << QString::number(url.port);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    talrix::Url url;
    if (!talrix::ParseUrl(url, text.c_str()))
        return 0;
    const talrix::String formatted = talrix::FormatUrl(url);
    if (!formatted.Length()) // nothing but a scheme
        return 0;
    talrix::Url again;
    fuzz::check(talrix::ParseUrl(again, formatted.Text()), "the formatted URL parses", formatted.Text());
    fuzz::check(parts(again) == parts(url), "the formatted URL has the same parts",
                parts(url).join('|') + "\n" + parts(again).join('|'));
    talrix::GetRequestTarget(url);
    return 0;
}
