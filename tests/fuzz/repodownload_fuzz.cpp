// The repository download: the controller's answers (see standindevice.h) are chunks of a
// file written to a local path.
#include "fuzzsupport.h"
#include "ostrel.h"
#include "standindevice.h"

#include <sys/stat.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char path[] = "/tmp/fuzz-repository-file";
    ::unlink(path);
    VeskChannel &channel = standin::Serve(data, size);
    const int result = Ostrel::GetFileFromRepo(&channel, "firmware.bin", path);
    struct stat info;
    fuzz::check(result != 0 || (::stat(path, &info) == 0 && info.st_size > 0), "a finished download left a file");
    return 0;
}
