// The controller status query: its answers (see standindevice.h) give the firmware version
// text, then the security state.
#include "fuzzsupport.h"
#include "ostrel.h"
#include "standindevice.h"

#include <regex>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::regex version(R"(Ostrel \d+ version \d+\.\d\d+( \(\d\d/\d\d/\d{4}\))?)");
    VeskChannel &channel = standin::Serve(data, size);
    talrix::String text;
    Ostrel::GetFirmwareVersionString(text, &channel);
    fuzz::check(!text.Length() || std::regex_match(text.Text(), version), "the version text has its form",
                text.Text());
    Ostrel::GetSecurityState(&channel);
    return 0;
}
