/*
 * Wraps a pugixml tree behind a cursor made of two node handles: the level being searched and the
 * current element in it. Loading replaces the tree and puts the cursor back at the top.
 * FindElement and AppendElement move the current element, EnterElement and LeaveElement change the
 * level, and the attribute methods act on the current element. To build nested content, append an
 * element, enter it, append its children, then leave. Text crosses between QString and pugixml as
 * UTF-8, and ToText produces what SaveToFile writes.
 */
#include "settings/XmlDocument.h"

#include <QFile>
#include <QSaveFile>

#include <pugixml.hpp>

#include <sstream>

struct XmlDocument::Impl {
    pugi::xml_document doc;
    bool parsed = true;
    QString declaration;
    pugi::xml_node level;   // document or an element
    pugi::xml_node current; // element at that level, or null

    // Must follow each load or reset of doc: those destroy the old nodes, and both handles would
    // otherwise point into freed memory.
    void Reset()
    {
        level = doc;
        current = pugi::xml_node();
    }
};

namespace {

// Characters XML 1.0 cannot carry would make the written file unreadable;
// they are dropped from attribute values.
QString XmlSafe(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        // A valid surrogate pair is one character above U+FFFF, so both halves are copied and the
        // index skips the second.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
            continue;
        }
        // Pairs were consumed above, so a surrogate reaching this test is unpaired.
        if (c.isSurrogate() || u == 0xFFFE || u == 0xFFFF)
            continue;
        // Tab, line feed and carriage return are the only control characters below 0x20 that XML
        // 1.0 allows.
        if (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r')
            continue;
        out += c;
    }
    return out;
}

std::string Utf8(const QString& s)
{
    return s.toStdString();
}

} // namespace

XmlDocument::XmlDocument() : m_d(std::make_unique<Impl>())
{
    // A new Impl has a null level, to which nothing could be appended.
    m_d->Reset();
}

// Defined here because unique_ptr needs the complete Impl to delete it.
XmlDocument::~XmlDocument() = default;

bool XmlDocument::LoadFromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_d->doc.reset();
        m_d->parsed = false;
        m_d->Reset();
        return false;
    }
    const QByteArray bytes = file.readAll();
    // load_buffer copies the bytes, so the array may die with this function. parse_declaration
    // keeps the file's own declaration as a node, which ToText then writes back.
    const pugi::xml_parse_result r =
        m_d->doc.load_buffer(bytes.constData(), static_cast<size_t>(bytes.size()),
                             pugi::parse_default | pugi::parse_declaration, pugi::encoding_auto);
    m_d->parsed = static_cast<bool>(r);
    m_d->declaration.clear();
    m_d->Reset();
    return m_d->parsed;
}

bool XmlDocument::LoadFromText(const QString& text)
{
    const pugi::xml_parse_result r = m_d->doc.load_string(text.toUtf8().constData());
    m_d->parsed = static_cast<bool>(r);
    m_d->declaration.clear();
    m_d->Reset();
    return m_d->parsed;
}

bool XmlDocument::IsUsable() const
{
    if (!m_d->parsed)
        return false;
    int roots = 0;
    // Comments and the declaration are also top-level nodes, so only elements count. A new
    // document parses as true but has 0 roots, so it isn't usable.
    for (pugi::xml_node n = m_d->doc.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element)
            ++roots;
    return roots == 1;
}

bool XmlDocument::InsertDeclaration(const QString& text)
{
    // A loaded declaration is a child node too, so this test also prevents writing two.
    if (m_d->doc.first_child() || !m_d->declaration.isEmpty())
        return false;
    m_d->declaration = text;
    return true;
}

QString XmlDocument::ToText() const
{
    std::ostringstream out;
    if (!m_d->declaration.isEmpty())
        out << Utf8(m_d->declaration) << '\n';
    // The flag stops pugixml from adding its default declaration after the stored one.
    m_d->doc.save(out, "\t", pugi::format_default | pugi::format_no_declaration, pugi::encoding_utf8);
    return QString::fromStdString(out.str());
}

bool XmlDocument::SaveToFile(const QString& path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = ToText().toUtf8();
    // A short write or -1 must not reach commit, which would replace the old file with incomplete
    // data.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void XmlDocument::RestartSearch()
{
    m_d->current = pugi::xml_node();
}

bool XmlDocument::FindElement(const QString& name)
{
    const std::string n = Utf8(name);
    // Repeated calls visit matching siblings in document order. After the last match the search
    // fails and stays there, so looking for an earlier sibling needs RestartSearch first.
    pugi::xml_node start = m_d->current ? m_d->current.next_sibling() : m_d->level.first_child();
    for (pugi::xml_node e = start; e; e = e.next_sibling()) {
        if (e.type() == pugi::node_element && n == e.name()) {
            m_d->current = e;
            return true;
        }
    }
    return false;
}

bool XmlDocument::EnterElement()
{
    if (!m_d->current)
        return false;
    m_d->level = m_d->current;
    m_d->current = pugi::xml_node();
    return true;
}

bool XmlDocument::LeaveElement()
{
    if (m_d->level == m_d->doc)
        return false;
    // The element just left becomes current again, so the next FindElement goes on with its
    // following sibling.
    m_d->current = m_d->level;
    m_d->level = m_d->level.parent();
    return true;
}

QString XmlDocument::CurrentName() const
{
    return m_d->current ? QString::fromUtf8(m_d->current.name()) : QString();
}

QString XmlDocument::GetAttribute(const QString& name) const
{
    if (!m_d->current)
        return QString();
    const pugi::xml_attribute a = m_d->current.attribute(Utf8(name).c_str());
    return a ? QString::fromUtf8(a.value()) : QString();
}

bool XmlDocument::HasAttribute(const QString& name) const
{
    return m_d->current && m_d->current.attribute(Utf8(name).c_str());
}

bool XmlDocument::SetAttribute(const QString& name, const QString& value)
{
    if (!m_d->current)
        return false;
    const std::string n = Utf8(name);
    // An existing attribute is overwritten in place; appending without this lookup would produce
    // duplicates, which XML forbids.
    pugi::xml_attribute a = m_d->current.attribute(n.c_str());
    if (!a)
        a = m_d->current.append_attribute(n.c_str());
    return a.set_value(Utf8(XmlSafe(value)).c_str());
}

bool XmlDocument::SetIntAttribute(const QString& name, int value)
{
    return SetAttribute(name, QString::number(value));
}

bool XmlDocument::AppendElement(const QString& name)
{
    const std::string n = Utf8(name);
    // Inserting after the current element, which then moves to the new one, keeps successive calls
    // in call order.
    pugi::xml_node e =
        m_d->current ? m_d->level.insert_child_after(n.c_str(), m_d->current) : m_d->level.append_child(n.c_str());
    if (!e)
        return false;
    m_d->current = e;
    return true;
}
