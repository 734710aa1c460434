#pragma once

#include "hintent.h"

class QXmlStreamReader;

// Attribute form: "__attr" members are attributes, a "__value" string is the element's
// own text, other members are child elements. Typed form: <CHIntent CType="..."> with
// one <Member Name="..." Type="..."> per member.
QString getXMLFromHIntent(const HSharedPtr &object, bool attributeForm);
void writeHIntentToXMLAttributeForm(const HSharedPtr &object, QXmlStreamWriter *writer, const QString &elementName);
void writeHIntentToXMLTypedForm(const HSharedPtr &object, QXmlStreamWriter *writer);

// Readers: null for an empty text or path, a missing file, and for malformed or
// truncated documents. Every value read in the attribute form is a string. The file reader
// reads only a regular file (judged on the opened descriptor, so a FIFO or device put in its
// place never blocks the reader) of at most sizeLimit bytes when one is given (>= 0).
HSharedPtr getHIntentFromXMLFile(const QString &path, qint64 sizeLimit = -1);
HSharedPtr getHIntentFromXML(const QString &text);
HSharedPtr getHIntentFromTypedXML(const QString &text);
HSharedPtr getHIntentFromPlainXML(const QString &text);
HSharedPtr readHIntentFromXMLStream(QXmlStreamReader &reader, bool attributeForm);

// One element each; depth counts the enclosing elements, deeper documents are refused. The typed
// form counts as the attribute form would: one level per object and one for its members' elements
// (the list reader's depth is that of its items).
HSharedPtr readHIntentFromXMLAttributeForm(QXmlStreamReader &reader, QString elementName, HSharedPtr parent,
                                           bool *error, int depth = 0);
HSharedPtr readHIntentFromXMLTypedForm(QXmlStreamReader &reader, QString elementName, bool *error, int depth = 0);
void readHIntentListFromXMLTypedForm(QXmlStreamReader &reader, const QString &type, const QString &endName,
                                     const QString &memberName, HSharedPtr target, bool *error, int depth = 0);
HSharedPtr readHIntentFromXMLPlainForm(QXmlStreamReader &reader, QString elementName, HSharedPtr parent,
                                       bool *error, int depth = 0);
