#pragma once
// The named anonymization templates: the built-in "Default" (never written,
// never removed) and the user's templates, one file each in the templates
// folder. Changed only on the UI thread; anonymization runs read it.

#include "settings/AnonymizeTemplate.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

namespace settings {

// $XDG_CONFIG_HOME/Quorvantis/templates/ with a trailing "/".
QString GetTemplatesFolder();

class CAnonymizeTemplateStore
{
public:
    CAnonymizeTemplateStore();
    ~CAnonymizeTemplateStore();

    // Builds "Default", then adds every template file of the folder and its
    // sub-folders not already held (the first file of a name wins).
    void Load();
    // Writes every user template to <folder>/<key>.xml, each atomically, and
    // deletes only the files of templates removed since they were read.
    void Save();

    // false for "Default" in any case, a key already held, and a name that
    // cannot be a file name in the folder (it holds "/" or a NUL).
    bool Add(const QString& name);
    // "Default" (any case) or empty gives the built-in template.
    CAnonymizeTemplate* Find(const QString& name);
    const CAnonymizeTemplate* Find(const QString& name) const;
    bool Contains(const QString& name) const;
    bool Remove(const QString& name);
    QStringList GetNames() const;
    void CreateDefault();
    const CAnonymizeTemplate* GetDefault() const { return m_defaultTemplate.get(); }

    static bool IsDefaultName(const QString& name);

private:
    std::unique_ptr<CAnonymizeTemplate> m_defaultTemplate;
    std::map<QString, std::unique_ptr<CAnonymizeTemplate>> m_templates;
    // Files each key was read from or written to.
    std::map<QString, QStringList> m_sourceFiles;
    // Keys the user removed whose files are still on disk.
    QSet<QString> m_removedKeys;
};

} // namespace settings
