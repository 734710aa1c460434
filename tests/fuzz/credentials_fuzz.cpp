// Controller credentials from a command line and from a credentials file: the switches come
// out of the vector, the rest stays in order behind the program name, and the record is
// either usable or released.
#include "fuzzsupport.h"

#include "credentials.h"
#include "memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool released(const CREDENTIALS &record)
{
    static const CREDENTIALS zero = {};
    return std::memcmp(&record, &zero, sizeof record) == 0;
}

// The text as a credentials file, read through a memory file.
void loadFile(const uint8_t *data, size_t size)
{
    static const int fd = memfd_create("credentials", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        return;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    CREDENTIALS record = {};
    const int rc = LoadCredentialsFromFile(&record, path);
    fuzz::check(rc == 0 ? record.userName && record.password : released(record),
                "a file gives both texts or nothing");
    VeskFreeCredentials(&record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input(data, size);
    const uint32_t flags = input.u16();
    const std::string text(reinterpret_cast<const char *>(input.rest()), input.left());

    // Words separated by NUL, after the program name.
    std::vector<std::string> words{"prog"};
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\0', start), text.size());
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<char *> vector;
    for (std::string &word : words)
        vector.push_back(&word[0]);
    int argc = int(vector.size());
    char **argv = vector.data();
    CREDENTIALS record = {};
    const int rc = ParseCredentials(&record, &argc, &argv, flags);
    if (rc == 0) {
        fuzz::check(argc >= 1 && argc <= int(vector.size()) && argv[0] == vector[0], "the program name stays first");
        for (int i = 1, j = 1; i < argc; ++i, ++j) {
            while (j < int(vector.size()) && vector[j] != argv[i])
                ++j;
            fuzz::check(j < int(vector.size()), "the remaining arguments keep their order");
        }
        talrix::FreeMem(argv);
    } else {
        fuzz::check(argv == vector.data() && argc == int(vector.size()), "a refused line keeps its vector");
        fuzz::check(released(record), "a refused line leaves the record released");
    }
    if (record.type == VESK_CredentialType_Certificate) // paths into the words
        record.certificateFile = record.privateKeyFile = record.pfxFile = record.certificateName = nullptr;
    VeskFreeCredentials(&record);

    loadFile(input.rest(), input.left());
    return 0;
}
