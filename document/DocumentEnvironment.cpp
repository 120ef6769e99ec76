/*
 * Holds one process-wide set of callbacks and answers the Environment functions through them, or
 * with a built-in default where a callback is empty. SetDocumentEnvironment replaces the whole
 * set, so a member left empty returns to its default.
 */
#include "document/DocumentEnvironment.h"

#include "model/CollectionObject.h"
#include "model/FileObject.h"
#include "platform/AppFolders.h"
#include "platform/HookRegistry.h"

namespace {
DocumentEnvironment& environment()
{
    // Built on first use, so the declarations below can reach it whatever the order in which
    // static objects are initialised.
    static DocumentEnvironment instance;
    return instance;
}

const HookDeclaration kDeclared[] = {
    {"DocumentEnvironment::objectTitle", [] { return bool(environment().objectTitle); }},
    {"DocumentEnvironment::receivedFilesFolder", [] { return bool(environment().receivedFilesFolder); }},
    {"DocumentEnvironment::frameNoticePoster", [] { return bool(environment().frameNoticePoster); }},
    {"DocumentEnvironment::activeFrame", [] { return bool(environment().activeFrame); }},
};
} // namespace

void SetDocumentEnvironment(DocumentEnvironment env)
{
    environment() = std::move(env);
}

const DocumentEnvironment& GetDocumentEnvironment()
{
    return environment();
}

QString EnvironmentObjectTitle(const CCollectionObject* object)
{
    if (environment().objectTitle)
        return environment().objectTitle(object);
    // The default title is cut to 100 characters; an object that is not a file gets an empty one.
    if (const auto* file = dynamic_cast<const IFileObject*>(object))
        return file->GetFileName().left(100);
    return QString();
}

QString EnvironmentReceivedFilesFolder()
{
    if (environment().receivedFilesFolder)
        return environment().receivedFilesFolder();
    return AppFolders::DataFolder() + QStringLiteral("/pacs");
}

IDocumentFrame* EnvironmentActiveFrame(IDocumentFrame* own)
{
    // An installed callback may still answer null, and then `own` is used as well.
    if (environment().activeFrame)
        if (IDocumentFrame* frame = environment().activeFrame())
            return frame;
    return own;
}
