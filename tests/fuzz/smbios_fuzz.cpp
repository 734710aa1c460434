// SMBIOS structure tables as the platform's device file holds them after the entry point.
// Every query stays inside the table, and every string is ended inside it.
#include "fuzzsupport.h"
#include "smbios.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    talrix::Smbios reader(false);
    if (!reader.LoadTable(data, uint32_t(size)))
        return 0;
    for (unsigned type = 0; type < 256; ++type) {
        const uint8_t *first = reader.GetFirst(type);
        if (!first)
            continue;
        const unsigned count = reader.Count(type);
        fuzz::check(count > 0 && reader.Find(type, count - 1) && !reader.Find(type, count),
                    "the count of a type matches its structures");
        size_t text = 0;
        for (unsigned number = 0; number < 4; ++number)
            text += std::strlen(reader.GetString(first, number));
        fuzz::check(text < size, "strings are part of the table");
        fuzz::check(reader.FindByHandle(uint16_t(first[2] | first[3] << 8)) != nullptr, "a structure's handle finds it");
    }
    reader.GetTpmStatus();
    return 0;
}
