#pragma once
// What the headless layers ask of the user interface: the window that owns
// a prompt, a notice, the password of a protected file and the busy cursor.
// The window layer implements it and installs it at start-up; without it
// (batch runs, headless tests) there is no owner, notices are dropped, a
// password prompt answers "cancelled" and the cursor stays as it is.
//
// The calls below run on the UI thread only; background work reaches them
// through RunOnUIThread or CallOnUIThreadAndWait (UITasks.h).

#include <QString>

#include <optional>

class QObject;

class IUserPrompts
{
public:
    // The active top-level window; null when there is none.
    virtual QObject* ActiveWindow() const = 0;
    // A notice in the program's message box (empty title: "Information").
    virtual void ShowInformation(const QString& title, const QString& message, const QString& buttonText,
                                 QObject* owner) = 0;
    // Asks for a password; nullopt when the user cancels.
    virtual std::optional<QString> AskPassword(QObject* owner) = 0;
    // Shows the busy cursor over every window, or takes it away again.
    virtual void SetBusyCursor(bool busy) = 0;

protected:
    ~IUserPrompts() = default;
};

// Installs the prompts (null removes them). Call on the UI thread before
// background work starts.
void SetUserPrompts(IUserPrompts* prompts);
// The installed prompts; null when none are.
IUserPrompts* UserPrompts();

// The busy cursor for the lifetime of the object, when made on the UI thread
// with prompts installed.
class CWaitCursor
{
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

private:
    IUserPrompts* m_prompts;
};
