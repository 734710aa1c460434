/*
 * Turns trees of CHIntent objects into XML text and back. Two forms are written, attribute and
 * typed; both can be read back, and a plain form is read as well. The writers go through the
 * members by their stored type and recurse into child objects with one shared QXmlStreamWriter.
 * The get functions set up a stream reader and go through readDocument, which finds the start of
 * the document and gives null when an element reader reports an error. The element readers recurse
 * over one QXmlStreamReader and one error flag, so the place where one of them stops decides what
 * its caller reads next.
 */
#include "hintentxml.h"

#include <QFile>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The attribute-form reader appends this to an attribute's name, so id="1" becomes the member
// "id__attr"; the writer takes it off again.
const char kAttr[] = "__attr";
// Marks an element's own text where the element is an object: text "80" in a "port" element that
// has attributes becomes the string member "port__value".
const char kValue[] = "__value";
// Readers recurse once per element; deeper documents are refused rather than overflow the stack.
const int kMaxDepth = 256;

QString boolText(bool value, bool capitalised)
{
    // Only a single Bool of the typed form is capitalised; list items and the attribute form use
    // lower case. textIsTrue ignores case, so both spellings read back alike.
    if (capitalised)
        return value ? QStringLiteral("True") : QStringLiteral("False");
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A decimal integer above 0, or "true" in any letter case.
bool textIsTrue(const QString &text)
{
    // "2" is true, "0" and "-1" are false. A text that is no number, or one too large for 64 bits,
    // goes on to the word test, so "yes" and an empty text are false.
    bool isNumber = false;
    const qlonglong number = text.toLongLong(&isNumber);
    return isNumber ? number > 0 : text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// A name the readers take for an element or attribute: no prefix (the readers process
// namespaces), a letter or "_" first, then letters, digits, marks, "-", "." and "_".
bool isXmlName(const QString &name)
{
    // The emptiness test has to come first, as at(0) needs at least one character. A colon fails
    // in either place, so "a:b" is no name here.
    if (name.isEmpty() || !(name.at(0).isLetter() || name.at(0) == QLatin1Char('_')))
        return false;
    // The loop sees UTF-16 units: a character stored as a surrogate pair is no letter in either
    // half, so a name with one is refused.
    for (const QChar c : name) {
        if (!c.isLetterOrNumber() && !c.isMark() && c != QLatin1Char('_') && c != QLatin1Char('-') &&
            c != QLatin1Char('.'))
            return false;
    }
    return true;
}

// Whether the attribute form writes the member as an element of its own, one level below its object.
bool writtenAsElement(const QString &name, bool isString)
{
    // The attribute writer picks its child elements with this test, and the typed readers use it
    // to count depth. The two uses have to agree, or one form would accept a tree that is too deep
    // for the other. Only a string can be an element's own text, so a number named "x__value"
    // still becomes an element.
    return !CHIntent::isActiveRecordMember(name) && !name.contains(QLatin1String(kAttr)) &&
           !(isString && name.contains(QLatin1String(kValue))) && isXmlName(name);
}

// CDATA carries only characters XML allows: control characters other than tab, newline
// and carriage return are left out, as the writer leaves them out of character data.
void writeCData(QXmlStreamWriter *writer, const QString &text)
{
    QString allowed;
    allowed.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            allowed += c;
    }
    // writeCDATA itself splits a "]]>" inside the text over two sections, so the text needs no
    // escaping here.
    writer->writeCDATA(allowed);
}

void writeCDataElement(QXmlStreamWriter *writer, const QString &name, const QString &text)
{
    writer->writeStartElement(name);
    writeCData(writer, text);
    writer->writeEndElement();
}

// Writes one element of the same name per item, so the list {1, 2} named "n" becomes two "n"
// elements. An empty list writes nothing: in the attribute form the member then leaves no trace,
// while the typed form still has its Member element around it.
template <typename List, typename Format>
void writeItems(QXmlStreamWriter *writer, const QString &name, const List &items, Format format)
{
    for (const auto &item : items)
        writer->writeTextElement(name, format(item));
}

// QString::number is overloaded and cannot be passed to writeItems by name; this gives it a single
// signature.
QString longLongText(qlonglong value)
{
    return QString::number(value);
}

// Fixes the second argument of boolText, so that writeItems can call it with the item alone.
QString lowerBoolText(bool value)
{
    return boolText(value, false);
}

// Names and short texts repeat from record to record within a document (member names, flags,
// versions, types): while one is read, each distinct one is held once and shared by its records.
class SharedTexts
{
public:
    // Installs this table as the thread's current one and remembers the one before. A document
    // read while another is being read gets its own table, and the outer one is back in use
    // afterwards. Instances therefore have to end in the reverse order of their creation, as local
    // variables do.
    SharedTexts() : m_outer(s_current) { s_current = this; }
    ~SharedTexts() { s_current = m_outer; }
    SharedTexts(const SharedTexts &) = delete;
    SharedTexts &operator=(const SharedTexts &) = delete;

    // The text at its size; shared while a document is read and the text is short. The first
    // distinct texts are held, enough for those that repeat; a small table stays quick.
    static QString share(const QStringRef &text)
    {
        static const int kLongestShared = 32;
        static const int kMostShared = 4096;
        // With no document being read there is no table, and the text is simply copied. A text of
        // 32 characters is still shared, one of 33 is not.
        if (!s_current || text.size() > kLongestShared)
            return QString(text.unicode(), text.size());
        // Looked up in place: only a text not seen before is copied.
        const auto found = s_current->m_texts.constFind(QString::fromRawData(text.unicode(), text.size()));
        if (found != s_current->m_texts.constEnd())
            return *found;
        // A real copy, because the text refers to the reader's buffer, which changes as reading
        // goes on. The raw-data key used for the lookup must not get into the table for the same
        // reason.
        const QString copy(text.unicode(), text.size());
        // Once 4096 texts are held, new ones are still returned as copies but no longer
        // remembered; those already held go on being shared.
        if (s_current->m_texts.size() < kMostShared)
            s_current->m_texts.insert(copy);
        return copy;
    }

private:
    // One pointer per thread, so documents can be read in parallel without locking the table.
    static thread_local SharedTexts *s_current;
    SharedTexts *m_outer;
    // QString is implicitly shared: records keep their texts after the set is gone.
    QSet<QString> m_texts;
};

thread_local SharedTexts *SharedTexts::s_current = nullptr;

// Moves the reader to the next start tag; false at the end or on an error.
bool readToStartElement(QXmlStreamReader &reader)
{
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            return true;
    }
    return false;
}

// Stops at an end tag too, which lets the typed reader tell an empty Member from one that holds a
// nested object.
bool readToStartOrEndElement(QXmlStreamReader &reader)
{
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement || token == QXmlStreamReader::EndElement)
            return true;
    }
    return false;
}

// Takes the name of the element to read when the caller has not read its start tag yet.
bool enterElement(QXmlStreamReader &reader, QString &elementName, bool *error, int depth)
{
    // The root has depth 0, so depth 256 is still read and 257 sets the error flag. The test comes
    // before any reading, which ends the recursion at a fixed level whatever the document holds.
    if (depth > kMaxDepth) {
        *error = true;
        return false;
    }
    // An empty name means the start tag is still ahead, as for the root. A caller that passes a
    // name must already have the reader on that start tag, or an element would be passed over. If
    // no element follows, the name stays empty.
    if (elementName.isEmpty() && readToStartElement(reader))
        elementName = reader.name().toString();
    if (reader.hasError())
        *error = true;
    // An error flag already set by the caller also stops the element from being read.
    return !*error;
}

// Past the element whose start tag was just read, its content and end tag; nothing is read of it.
void skipElement(QXmlStreamReader &reader, bool *error)
{
    // Consumes the matching end tag as well, so the next end tag the caller meets is not that of
    // the skipped element.
    reader.skipCurrentElement();
    if (reader.hasError())
        *error = true;
}

// Common frame of the reading functions: readElement is called once, for the root, with a fresh
// error flag.
template <typename ReadElement> HSharedPtr readDocument(QXmlStreamReader &reader, ReadElement readElement)
{
    // Has to be a named local: a temporary would be destroyed at the end of this statement, and
    // share would find no table during the reading.
    const SharedTexts sharedTexts;
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() == QXmlStreamReader::StartDocument)
            break;
    }
    bool error = false;
    const HSharedPtr object = readElement(reader, &error);
    // The element readers may return a partly filled object along with the error flag; it is
    // dropped here, so callers get a whole tree or null.
    return error ? HSharedPtr() : object;
}

// What the attribute-form reader adds to the parent for one element.
void attachToParent(CHIntent &parent, const QString &name, const HSharedPtr &object, const QString &text)
{
    // The type the parent already holds under this name decides how a repeated element is
    // collected. Three "a" elements with the texts 1, 2 and 3 give first the string "1", then the
    // list {"1", "2"}, then "3" is appended. Repeated objects likewise turn a single child into a
    // list. A member of another type, such as a number, is left as it is.
    const int type = parent.getMemberType(name);
    bool ok = false;
    // The object was made by the reader and is held nowhere else: it is adopted, not copied.
    if (type == 0) {
        if (object)
            parent.adoptHIntent(name, object);
        else
            parent.setString(name, text);
    } else if (type == QMetaType::QString) {
        // The old text is taken before the member is removed, because it becomes the first item of
        // the list that replaces it.
        const QString old = parent.getString(name, ok);
        parent.removeMember(name);
        parent.setStringList(name, {old, text});
    } else if (type == QMetaType::QStringList) {
        parent.appendToStringList(name, text);
    } else if (type == CHIntent::s_hSharedPtrType) {
        parent.convertMemberToList(name);
        parent.appendAdoptedToHIntentList(name, object);
    } else if (type == CHIntent::s_hIntentListType) {
        parent.appendAdoptedToHIntentList(name, object);
    }
}

// What the plain reader adds: texts are converted to the type the parent already has.
void mergeIntoParent(CHIntent &parent, const QString &name, const HSharedPtr &object, const QString &text)
{
    // For the number and truth types only the text counts. A parent that holds the LongLong 5
    // takes "7" as 7, but keeps 5 when the text is "abc", since a text that does not convert
    // changes nothing. In a list such a text adds no item.
    const int type = parent.getMemberType(name);
    bool isNumber = false;
    if (type == QMetaType::Bool) {
        parent.setBool(name, textIsTrue(text));
    } else if (type == QMetaType::Double) {
        const double value = text.toDouble(&isNumber);
        if (isNumber)
            parent.setDouble(name, value);
    } else if (type == QMetaType::LongLong) {
        const qlonglong value = text.toLongLong(&isNumber);
        if (isNumber)
            parent.setLongLong(name, value);
    } else if (type == CHIntent::s_intListType) {
        const qlonglong value = text.toLongLong(&isNumber);
        if (isNumber)
            parent.appendToIntList(name, value);
    } else if (type == CHIntent::s_doubleListType) {
        const double value = text.toDouble(&isNumber);
        if (isNumber)
            parent.appendToDoubleList(name, value);
    } else if (type == CHIntent::s_boolListType) {
        parent.appendToBoolList(name, textIsTrue(text));
    } else {
        // Strings, string lists and children collect as the attribute form does.
        attachToParent(parent, name, object, text);
    }
}

// Gives a root element that has only text an object to live in: a root "a" with the text "x"
// becomes an "anonymous" object whose string member "a" is "x".
HSharedPtr anonymousWithText(const QString &name, const QString &text)
{
    HSharedPtr object(new CHIntent(QStringLiteral("anonymous")));
    object->setString(name, text);
    return object;
}

} // namespace

// --- writing ---

void CHIntent::writeXMLAttributes(QXmlStreamWriter *writer) const
{
    // Attributes the readers would refuse (no name, a name XML does not allow, one already written) are left out.
    QSet<QString> written;
    // Has to run straight after writeStartElement: the stream writer takes attributes only while
    // the start tag is open, before text or child elements.
    for (const QString &name : getMemberNames()) {
        if (!name.contains(QLatin1String(kAttr)))
            continue;
        // Removes the marker wherever it stands in the name, so "id__attr" and "__attrid" both
        // give "id". The first in member order is written and the other is left out, because XML
        // forbids an attribute twice in one tag.
        const QString attribute = QString(name).remove(QLatin1String(kAttr));
        if (!isXmlName(attribute) || written.contains(attribute))
            continue;
        written.insert(attribute);
        writer->writeAttribute(attribute, findMember(name)->toString());
    }
}

void writeHIntentToXMLAttributeForm(const HSharedPtr &object, QXmlStreamWriter *writer, const QString &elementName)
{
    if (!object)
        return;
    // The root is named after its class, a child after the member that holds it, so a child's
    // class name does not appear in this form.
    const QString element = elementName.isEmpty() ? object->getClassName() : elementName;
    if (!isXmlName(element))
        return;
    // From here on the order matters: start tag, then attributes, then text and child elements.
    // The tests above come before it, so an object that is left out leaves no open tag behind.
    writer->writeStartElement(element);
    object->writeXMLAttributes(writer);
    for (const QString &name : object->getMemberNames()) {
        const QVariant &value = *object->findMember(name);
        const int type = value.userType();
        // Tested ahead of the plain string case below, which would otherwise write the text as a
        // child element instead of as this element's own text. As such strings are dealt with
        // here, writtenAsElement is asked with isString false.
        const bool ownText = type == QMetaType::QString && name.contains(QLatin1String(kValue));
        // A member whose name cannot be an element is left out rather than spoil the document.
        if (!ownText && !writtenAsElement(name, false))
            continue;
        if (type == QMetaType::LongLong)
            writer->writeTextElement(name, longLongText(value.toLongLong()));
        else if (type == QMetaType::Bool)
            writer->writeTextElement(name, lowerBoolText(value.toBool()));
        else if (type == QMetaType::Double)
            writer->writeTextElement(name, doubleToText(value.toDouble()));
        else if (ownText)
            writer->writeCharacters(value.toString());
        else if (type == QMetaType::QString)
            writer->writeTextElement(name, value.toString());
        else if (type == QMetaType::QStringList)
            for (const QString &item : value.toStringList())
                writeCDataElement(writer, name, item);
        else if (type == CHIntent::s_intListType)
            writeItems(writer, name, value.value<IntList>(), longLongText);
        else if (type == CHIntent::s_doubleListType)
            writeItems(writer, name, value.value<DoubleList>(), doubleToText);
        else if (type == CHIntent::s_boolListType)
            writeItems(writer, name, value.value<BoolList>(), lowerBoolText);
        else if (type == CHIntent::s_hSharedPtrType)
            writeHIntentToXMLAttributeForm(value.value<HSharedPtr>(), writer, name);
        else if (type == CHIntent::s_hIntentListType)
            for (const HSharedPtr &child : value.value<HIntentList>())
                writeHIntentToXMLAttributeForm(child, writer, name);
    }
    writer->writeEndElement();
}

// Member names go into attribute values here, not into tag names, so members that the attribute
// form has to leave out are written too.
void writeHIntentToXMLTypedForm(const HSharedPtr &object, QXmlStreamWriter *writer)
{
    if (!object)
        return;
    writer->writeStartElement(QStringLiteral("CHIntent"));
    writer->writeAttribute(QStringLiteral("CType"), object->getClassName());
    for (const QString &name : object->getMemberNames()) {
        const QVariant &value = *object->findMember(name);
        const int type = value.userType();
        writer->writeStartElement(QStringLiteral("Member"));
        writer->writeAttribute(QStringLiteral("Name"), name);
        // Each branch calls this before it writes any content, as the Type attribute needs the
        // start tag still open. A value of a type not listed below gets a Member without Type,
        // from which the typed reader sets nothing.
        auto typed = [writer](const char *typeName) { writer->writeAttribute(QStringLiteral("Type"), typeName); };
        if (type == QMetaType::LongLong) {
            typed("LongLong");
            writer->writeCharacters(longLongText(value.toLongLong()));
        } else if (type == QMetaType::Bool) {
            typed("Bool");
            writer->writeCharacters(boolText(value.toBool(), true));
        } else if (type == QMetaType::Double) {
            typed("Double");
            writer->writeCharacters(doubleToText(value.toDouble()));
        } else if (type == QMetaType::QString) {
            typed("String");
            writeCData(writer, value.toString());
        } else if (type == QMetaType::QStringList) {
            typed("StringList");
            for (const QString &item : value.toStringList())
                writeCDataElement(writer, QStringLiteral("string"), item);
        } else if (type == CHIntent::s_intListType) {
            typed("IntList");
            writeItems(writer, QStringLiteral("qlonglong"), value.value<IntList>(), longLongText);
        } else if (type == CHIntent::s_doubleListType) {
            typed("DoubleList");
            writeItems(writer, QStringLiteral("double"), value.value<DoubleList>(), doubleToText);
        } else if (type == CHIntent::s_boolListType) {
            typed("BoolList");
            writeItems(writer, QStringLiteral("bool"), value.value<BoolList>(), lowerBoolText);
        } else if (type == CHIntent::s_hIntentListType) {
            // A null child writes nothing, so a list with null entries reads back shorter.
            typed("HIntentList");
            for (const HSharedPtr &child : value.value<HIntentList>())
                writeHIntentToXMLTypedForm(child, writer);
        } else if (type == CHIntent::s_hSharedPtrType) {
            // A null child leaves the Member empty; the typed reader then meets the end tag at
            // once and sets no member.
            typed("CHIntent");
            writeHIntentToXMLTypedForm(value.value<HSharedPtr>(), writer);
        }
        writer->writeEndElement();
    }
    writer->writeEndElement();
}

QString getXMLFromHIntent(const HSharedPtr &object, bool attributeForm)
{
    // No writeStartDocument is called, so the text has no XML declaration. A null object gives an
    // empty text, which the get functions turn back into null.
    QString text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    if (attributeForm)
        writeHIntentToXMLAttributeForm(object, &writer, QString());
    else
        writeHIntentToXMLTypedForm(object, &writer);
    return text;
}

// --- reading ---

HSharedPtr readHIntentFromXMLAttributeForm(QXmlStreamReader &reader, QString elementName, HSharedPtr parent,
                                           bool *error, int depth)
{
    // A text-only element becomes a string in the parent, while one with attributes or child
    // elements becomes an object. "port" with the text "80" gives the string "port" = "80"; with
    // the attribute id="1" as well, it gives a child "port" holding "id__attr" = "1" and
    // "port__value" = "80".
    if (!enterElement(reader, elementName, error, depth))
        return HSharedPtr();
    // The stream reader passes element and attribute names that the writer does not take for
    // names; it could not write them back, so they are not read either.
    if (!isXmlName(elementName)) {
        skipElement(reader, error);
        return HSharedPtr();
    }
    // Collected now, because the reader holds the attributes of the current start tag only until
    // the next readNext.
    QXmlStreamAttributes attributes;
    for (const QXmlStreamAttribute &attribute : reader.attributes())
        if (isXmlName(attribute.name().toString()))
            attributes.append(attribute);
    // Stays null until a child element or an attribute needs it; null is how attachToParent knows
    // that the element is only text.
    HSharedPtr object;
    // Text can come in several pieces, for instance around a CDATA section or a child element;
    // they are joined in document order.
    QString text;
    for (;;) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (reader.hasError()) {
            *error = true;
            break;
        }
        if (token == QXmlStreamReader::StartElement) {
            const QString name = SharedTexts::share(reader.name());
            if (!isXmlName(name)) {
                // Skips to the end tag of this child, so that the loop goes on with its next
                // sibling and does not take that end tag for its own.
                skipElement(reader, error);
                if (*error)
                    break;
                continue;
            }
            // One allocation for the object and its reference count.
            if (!object)
                object = QSharedPointer<CHIntent>::create(elementName);
            // The returned object is not needed: the child has attached itself to this object when
            // it met its end tag.
            readHIntentFromXMLAttributeForm(reader, name, object, error, depth + 1);
            if (*error)
                break;
        } else if (token == QXmlStreamReader::Characters) {
            // Most elements have one piece of text: taken at its size, it neither shares the
            // reader's whole buffer nor holds growing room.
            if (text.isEmpty())
                text = SharedTexts::share(reader.text());
            else
                text += reader.text();
        } else if (token == QXmlStreamReader::EndElement) {
            // Children consume their own end tags: this one is ours.
            if (!attributes.isEmpty()) {
                if (!object)
                    object = QSharedPointer<CHIntent>::create(elementName);
                for (const QXmlStreamAttribute &attribute : attributes)
                    object->setString(attribute.name() + QLatin1String(kAttr), attribute.value().toString());
                // Own text is kept only for an element with attributes. It gets a member name
                // built from the element's name, so it can stand beside the attributes.
                if (!text.isEmpty())
                    object->setString(elementName + QLatin1String(kValue), text);
            }
            // Done at the end tag, when the object is complete, so siblings reach the parent in
            // document order.
            if (parent)
                attachToParent(*parent, elementName, object, text);
            break;
        } else if (token == QXmlStreamReader::EndDocument || token == QXmlStreamReader::Invalid) {
            *error = true;
            break;
        }
    }
    // Only a root can come here without an object; for a child the text has already gone to the
    // parent.
    if (!parent && !elementName.isEmpty() && !object && !*error)
        object = anonymousWithText(elementName, text);
    return object;
}

HSharedPtr readHIntentFromXMLTypedForm(QXmlStreamReader &reader, QString elementName, bool *error, int depth)
{
    if (!enterElement(reader, elementName, error, depth))
        return HSharedPtr();
    const QXmlStreamAttributes attributes = reader.attributes();
    // A missing CType counts as "NULL"; both give a null object without setting the error flag.
    const QString className = attributes.hasAttribute(QLatin1String("CType"))
                                  ? attributes.value(QLatin1String("CType")).toString()
                                  : QStringLiteral("NULL");
    if (className == QLatin1String("NULL") || elementName != QLatin1String("CHIntent"))
        return HSharedPtr();
    HSharedPtr object(CHIntent::createInstance(className, true));
    static const QStringList kListTypes{"StringList", "IntList", "DoubleList", "BoolList", "HIntentList"};
    while (!*error) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (reader.hasError() || token == QXmlStreamReader::EndDocument) {
            *error = true;
            break;
        }
        // Nested objects and scalar members consume their own end tags, so the one that matches
        // here closes this object.
        if (token == QXmlStreamReader::EndElement && reader.name() == elementName)
            break;
        // Passes over the white space from indentation, and the Member end tag that is left after
        // a nested object has been read.
        if (token != QXmlStreamReader::StartElement)
            continue;
        // Tag, type and name are copied before the reader moves, as the steps below read on and
        // the current tag's data goes with it.
        const QString tag = reader.name().toString();
        const QString type = reader.attributes().value(QLatin1String("Type")).toString();
        const QString name = reader.attributes().value(QLatin1String("Name")).toString();
        if (type == QLatin1String("CHIntent")) {
            // The nested object, unless the member is empty (a null child).
            if (!readToStartOrEndElement(reader)) {
                *error = true;
            } else if (reader.isStartElement()) {
                // The name is passed so that enterElement takes the current start tag instead of
                // looking for the next one.
                const HSharedPtr child = readHIntentFromXMLTypedForm(reader, QStringLiteral("CHIntent"), error,
                                                                     depth + 1);
                if (child)
                    object->setHIntent(name, child, false);
            }
        } else if (tag == QLatin1String("Member") && kListTypes.contains(type)) {
            readHIntentListFromXMLTypedForm(reader, type, QStringLiteral("Member"), name, object, error, depth + 1);
        } else if (tag == QLatin1String("Member")) {
            // Levels count as in the attribute form, where the member is an element below its object.
            if (depth + 1 > kMaxDepth && writtenAsElement(name, type == QLatin1String("String"))) {
                *error = true;
                break;
            }
            // Reads up to and including the Member's end tag. An element inside a scalar member is
            // an error and refuses the whole document.
            const QString text = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            if (reader.hasError()) {
                *error = true;
                break;
            }
            // A number that does not convert, such as "12x", leaves its member unset, and the rest
            // of the object is still read. A member with an unknown Type is consumed and ignored
            // in the same way.
            bool converts = false;
            if (type == QLatin1String("Bool")) {
                object->setBool(name, textIsTrue(text));
            } else if (type == QLatin1String("Double")) {
                const double value = text.toDouble(&converts);
                if (converts)
                    object->setDouble(name, value);
            } else if (type == QLatin1String("LongLong")) {
                const qlonglong value = text.toLongLong(&converts);
                if (converts)
                    object->setLongLong(name, value);
            } else if (type == QLatin1String("String")) {
                object->setString(name, text);
            }
        }
    }
    return object;
}

void readHIntentListFromXMLTypedForm(QXmlStreamReader &reader, const QString &type, const QString &endName,
                                     const QString &memberName, HSharedPtr target, bool *error, int depth)
{
    // The items go into the one container that fits the type, and only that container is stored in
    // the target at the end. The reader must stand on the list member's start tag and is left on
    // its end tag.
    const bool objects = type == QLatin1String("HIntentList");
    QStringList strings;
    IntList integers;
    DoubleList doubles;
    BoolList bools;
    HIntentList children;
    while (!*error) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (reader.hasError() || token == QXmlStreamReader::EndDocument) {
            *error = true;
            break;
        }
        if (token == QXmlStreamReader::EndElement && reader.name() == endName)
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QString tag = reader.name().toString().toLower();
        if (objects) {
            if (tag == QLatin1String("chintent")) {
                // The depth is passed on unchanged: the caller has already added the level, and
                // the items of a list stand directly below the object, as in the attribute form.
                const HSharedPtr child = readHIntentFromXMLTypedForm(reader, reader.name().toString(), error, depth);
                if (child)
                    children.append(child);
            }
            continue;
        }
        // Tested per item and not once for the list, because an empty list has no elements in the
        // attribute form and so takes up no level.
        if (depth > kMaxDepth && writtenAsElement(memberName, false)) {
            *error = true;
            break;
        }
        const QString text = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (reader.hasError()) {
            *error = true;
            break;
        }
        // An item that does not convert is dropped without an error: "1", "x", "3" gives a list of
        // 1 and 3.
        bool converts = false;
        if (type == QLatin1String("StringList") && tag == QLatin1String("string")) {
            strings.append(text);
        } else if (type == QLatin1String("IntList") && tag == QLatin1String("qlonglong")) {
            const qlonglong value = text.toLongLong(&converts);
            if (converts)
                integers.append(value);
        } else if (type == QLatin1String("DoubleList") && tag == QLatin1String("double")) {
            const double value = text.toDouble(&converts);
            if (converts)
                doubles.append(value);
        } else if (type == QLatin1String("BoolList") && tag == QLatin1String("bool")) {
            bools.append(textIsTrue(text));
        }
    }
    // An empty list is stored too, so a list member without items comes back as an empty list and
    // not as a missing member.
    if (type == QLatin1String("StringList"))
        target->setStringList(memberName, strings);
    else if (type == QLatin1String("IntList"))
        target->setIntList(memberName, integers);
    else if (type == QLatin1String("DoubleList"))
        target->setDoubleList(memberName, doubles);
    else if (type == QLatin1String("BoolList"))
        target->setBoolList(memberName, bools);
    else if (objects)
        target->setHIntentList(memberName, children, false);
}

// Unlike the attribute form, this one ignores attributes and makes objects through createInstance
// with the element's name. What such an object already holds under a name decides in
// mergeIntoParent how a text is converted.
HSharedPtr readHIntentFromXMLPlainForm(QXmlStreamReader &reader, QString elementName, HSharedPtr parent,
                                       bool *error, int depth)
{
    if (!enterElement(reader, elementName, error, depth))
        return HSharedPtr();
    HSharedPtr object;
    QString text;
    for (;;) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (reader.hasError() || token == QXmlStreamReader::EndDocument || token == QXmlStreamReader::Invalid) {
            *error = true;
            break;
        }
        if (token == QXmlStreamReader::StartElement) {
            if (!object)
                object.reset(CHIntent::createInstance(elementName, true));
            const QString childName = reader.name().toString();
            readHIntentFromXMLPlainForm(reader, childName, object, error, depth + 1);
            // A child of the same name ends this element too.
            if (*error || childName == elementName)
                break;
        } else if (token == QXmlStreamReader::Characters) {
            // Each piece replaces the one before, so the last piece of text is the element's
            // value.
            text = reader.text().toString();
        } else if (token == QXmlStreamReader::EndElement && reader.name() == elementName) {
            break;
        }
    }
    // Nothing is merged into the parent after an error, so a half-read element does not change it.
    if (*error)
        return HSharedPtr();
    // With a parent the result is in the parent and null is returned; callers must not take that
    // null for a failure, which only the error flag shows.
    if (parent) {
        mergeIntoParent(*parent, elementName, object, text);
        return HSharedPtr();
    }
    return object ? object : anonymousWithText(elementName, text);
}

HSharedPtr readHIntentFromXMLStream(QXmlStreamReader &reader, bool attributeForm)
{
    // The empty name makes the reader look for the root's start tag, and the depth starts at its
    // default of 0.
    return readDocument(reader, [attributeForm](QXmlStreamReader &r, bool *error) {
        return attributeForm ? readHIntentFromXMLAttributeForm(r, QString(), HSharedPtr(), error)
                             : readHIntentFromXMLTypedForm(r, QString(), error);
    });
}

HSharedPtr getHIntentFromXMLFile(const QString &path, qint64 sizeLimit)
{
    if (path.isEmpty())
        return HSharedPtr();
    // Opening without waiting: a FIFO would otherwise hold the open until something writes to it.
    const int descriptor = open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return HSharedPtr();
    struct stat info = {};
    QFile file;
    // The checks use the open descriptor and not the path, so the file that was checked is the
    // file that is read, even if the path is replaced meanwhile. QFile is given the descriptor
    // only after they pass. A sizeLimit of 0 lets only an empty file through, a negative one sets
    // no limit.
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || (sizeLimit >= 0 && info.st_size > sizeLimit) ||
        !file.open(descriptor, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        // On these paths the descriptor still has to be closed by hand; after a successful open,
        // AutoCloseHandle leaves that to the QFile.
        close(descriptor);
        return HSharedPtr();
    }
    // Declared after the file, so it is destroyed first and does not outlive the device it reads
    // from.
    QXmlStreamReader reader(&file);
    return readHIntentFromXMLStream(reader, true);
}

HSharedPtr getHIntentFromXML(const QString &text)
{
    if (text.isEmpty())
        return HSharedPtr();
    QXmlStreamReader reader(text);
    return readHIntentFromXMLStream(reader, true);
}

HSharedPtr getHIntentFromTypedXML(const QString &text)
{
    // A text of only white space ends here as well, without a reader being set up.
    if (text.trimmed().isEmpty())
        return HSharedPtr();
    QXmlStreamReader reader(text);
    return readHIntentFromXMLStream(reader, false);
}

HSharedPtr getHIntentFromPlainXML(const QString &text)
{
    if (text.isEmpty())
        return HSharedPtr();
    QXmlStreamReader reader(text);
    // Calls readDocument directly, since readHIntentFromXMLStream chooses only between the
    // attribute and the typed form.
    return readDocument(reader, [](QXmlStreamReader &r, bool *error) {
        return readHIntentFromXMLPlainForm(r, QString(), HSharedPtr(), error);
    });
}
