// Console output of install steps. The first byte picks the kind of output.
#include "esxclioutputparser.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input input(data, size);
    const int kind = input.byte() % 3; // 2: no such kind
    const QString text = fuzz::text(input.rest(), input.left());
    CEsxcliOutputParser parser;
    const int parsed = parser.parse(text, kind);
    fuzz::check(parsed == (kind == 2 ? 1 : 0), "a known kind parses");
    int resultType = -1;
    QString messageId;
    fuzz::check(parser.getResult(&resultType, &messageId) == 0 && !messageId.isEmpty(), "a parse gives a result");
    QString name;
    const QString version = parser.getComponentNameAndVersion(text, &name);
    fuzz::check(name.isEmpty() || !version.isEmpty(), "a name goes out with its version");
    return 0;
}
