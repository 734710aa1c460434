// Attribute form XML documents: whatever the reader accepts, the writer's document reads back
// to the same object. An element's own text beside child elements is compared without its
// blanks: the writer indents, and the reader keeps every text piece, blanks included.
#include "fuzzsupport.h"
#include "hintentxml.h"

#include <QRegularExpression>

namespace {

QString describe(const HSharedPtr &object)
{
    static const QRegularExpression blanks(QStringLiteral("\\s"));
    QStringList names = object->getMemberNames();
    names.sort();
    QStringList members;
    for (const QString &name : names) {
        const QVariant &value = *object->findMember(name);
        QString text;
        if (value.userType() == CHIntent::s_hSharedPtrType)
            text = describe(value.value<HSharedPtr>());
        else if (value.userType() == CHIntent::s_hIntentListType)
            for (const HSharedPtr &child : value.value<HIntentList>())
                text += describe(child);
        else if (value.userType() == QMetaType::QStringList)
            text = '[' + value.toStringList().join(QChar(0)) + ']';
        else if (name.endsWith(QLatin1String("__value")))
            text = value.toString().remove(blanks);
        else
            text = '\'' + value.toString() + '\'';
        if (!text.isEmpty())
            members << name + '=' + text;
    }
    return object->getClassName() + '{' + members.join(QChar(1)) + '}';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const HSharedPtr object = getHIntentFromXML(fuzz::text(data, size));
    if (!object)
        return 0;
    const QString written = getXMLFromHIntent(object, true);
    const HSharedPtr reread = getHIntentFromXML(written);
    fuzz::check(bool(reread), "the writer's document reads back", written);
    fuzz::check(describe(reread) == describe(object), "the document reads back to the same object",
                describe(object) + "\n----\n" + written + "\n----\n" + describe(reread));
    return 0;
}
