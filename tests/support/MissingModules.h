#pragma once
// For tests of a program whose loadable modules are missing: while an object
// of this class lives, modules are looked for only in an empty folder.
#include "foundation/LoadableModule.h"

#include <QString>
#include <QTemporaryDir>

class MissingModules
{
public:
    MissingModules() { SetModuleFolderForTests(m_empty.path()); }
    ~MissingModules() { SetModuleFolderForTests(QString()); }
    MissingModules(const MissingModules&) = delete;
    MissingModules& operator=(const MissingModules&) = delete;

private:
    QTemporaryDir m_empty;
};
