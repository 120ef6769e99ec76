#pragma once
// An XML document with one current position: a current level (the top level
// or the children of a parent element) and, at that level, a current element
// or none. Every settings, overlay and template file is read and written
// through it. Nothing throws: failures answer false.

#include <QString>

#include <memory>

class XmlDocument
{
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Reads the file, detects its encoding and parses it; afterwards the
    // position is the top level with no current element.
    bool LoadFromFile(const QString& path);
    bool LoadFromText(const QString& text);
    // Parsed without error and exactly one root element.
    bool IsUsable() const;

    // On an empty document, the declaration becomes the first line written.
    bool InsertDeclaration(const QString& text);
    // Writes UTF-8 into a temporary file beside path and renames it over path,
    // so a failure leaves the previous file intact.
    bool SaveToFile(const QString& path) const;
    QString ToText() const;

    void RestartSearch();
    // Next element after the current one (or the first) at the current level
    // with exactly this name becomes current; false leaves the position.
    bool FindElement(const QString& name);
    bool EnterElement();
    bool LeaveElement();
    QString CurrentName() const;

    // "" when the attribute or the current element is missing.
    QString GetAttribute(const QString& name) const;
    bool HasAttribute(const QString& name) const;
    bool SetAttribute(const QString& name, const QString& value);
    bool SetIntAttribute(const QString& name, int value);
    // New empty element after the current one (last of the level when none
    // is current); it becomes current.
    bool AppendElement(const QString& name);

private:
    struct Impl;
    std::unique_ptr<Impl> m_d;
};
