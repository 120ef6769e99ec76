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
#include <utility>
#include <vector>

namespace settings {

// $XDG_CONFIG_HOME/Quorvantis/templates/ with a trailing "/".
QString GetTemplatesFolder();

class CAnonymizeTemplateStore
{
public:
    CAnonymizeTemplateStore();
    ~CAnonymizeTemplateStore();

    // Builds "Default", then adds every template file of the folder and its
    // sub-folders not already held (the first file of a name wins). A file
    // that is no template, or a template with a rule that cannot be read, is
    // not loaded: it is kept as it is and noted as a problem.
    void Load();
    // Writes each user template that changed, or whose file is not yet
    // <folder>/<key>.xml, there, atomically; deletes only the files of
    // templates removed since they were read. A file that was not loaded as
    // a template is never written over or deleted.
    void Save();

    // false for "Default" in any case, a key already held, a name that
    // cannot be a file name in the folder (it holds "/" or a NUL) and the
    // name of a file in the folder that is not a template.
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

    // "<path>: <reason>" for each file of the folder that was not loaded as
    // a template and has not been answered yet by this call: the user is
    // told of each file once.
    QStringList TakeUnreportedProblems();

private:
    std::unique_ptr<CAnonymizeTemplate> m_defaultTemplate;
    std::map<QString, std::unique_ptr<CAnonymizeTemplate>> m_templates;
    // Files each key was read from or written to.
    std::map<QString, QStringList> m_sourceFiles;
    // Keys the user removed whose files are still on disk.
    QSet<QString> m_removedKeys;
    // Files of the folder that were not loaded (clean absolute paths), with
    // the reason, in listing order; and those already reported.
    std::vector<std::pair<QString, QString>> m_problems;
    QSet<QString> m_foreignFiles;
    QSet<QString> m_reportedFiles;
};

} // namespace settings
