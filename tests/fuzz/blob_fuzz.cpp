// Answers of the BLOB store operations: the first byte picks the operation, the rest is the
// controller's answers (see standindevice.h).
#include "fuzzsupport.h"
#include "ostrelblob.h"
#include "standindevice.h"

#include <cstring>
#include <vector>

using namespace Ostrel::BLOB;

namespace {

// Runs one BLOB operation per input over the channel that standin::Serve gives for the remaining
// bytes. The first byte picks an entry of kOperations; the space, key and written data are
// constants, so the answers alone vary. The returned statuses are dropped at the end, and a
// refused answer is as good an outcome as an accepted one. The read and list entries also check
// what they hand back.
const char kSpace[] = "volatile";
const char kKey[] = "FUZZKEY";

uint32_t read(VeskChannel &channel)
{
    talrix::Buffer out;
    ATTRIBUTES attributes;
    const uint32_t status = Read(&channel, kSpace, kKey, out, &attributes, nullptr);
    // The NUL has to lie inside the etag array, or using it as a C string would run past its end.
    if (status == STATUS_OK)
        fuzz::check(std::memchr(attributes.etag, 0, sizeof attributes.etag) && out.Length() <= MAX_OBJECT_BYTES,
                    "a read object has ended attribute texts and fits the limit");
    return status;
}

uint32_t list(VeskChannel &channel)
{
    std::vector<talrix::String> names;
    const uint32_t status = List(&channel, kSpace, names);
    // The status is not consulted, so names left by a failed listing are held to the same rule.
    for (const talrix::String &name : names)
        fuzz::check(std::strchr(name.Text(), '/') == nullptr, "listed names are split at the separator");
    return status;
}

uint32_t write(VeskChannel &channel)
{
    static const std::vector<uint8_t> data(2 * CHUNK_BYTES + 100, 'd');
    return Write(&channel, kSpace, kKey, data.data(), uint32_t(data.size()), "etag", nullptr);
}

// The order gives the first byte its meaning, so inserting or moving an entry makes saved inputs
// run another operation. With seven entries, a byte of 12 gives 12 % 7 = 5, which is read.
uint32_t (*const kOperations[])(VeskChannel &) = {
    [](VeskChannel &c) { return Create(&c, kSpace, kKey, nullptr, "*"); },
    [](VeskChannel &c) { return Delete(&c, kSpace, kKey, nullptr); },
    [](VeskChannel &c) {
        ATTRIBUTES attributes;
        uint32_t length = 0;
        return GetInfo(&c, kSpace, kKey, &attributes, &length);
    },
    write,
    [](VeskChannel &c) { return Finalize(&c, kSpace, kKey, "etag"); },
    read,
    list,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input(data, size);
    const auto operation = kOperations[input.byte() % (sizeof kOperations / sizeof *kOperations)];
    operation(standin::Serve(input.rest(), input.left()));
    return 0;
}
