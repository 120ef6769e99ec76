/*
 * Copies the program name, arguments and environment into byte arrays the object owns, then lists
 * pointers to them in two null-terminated vectors, so the lists hold good only while the object
 * lives.
 */
#pragma once
// The argument and environment vectors a forked child hands to execve: built
// before the fork, since the child may only call async-signal-safe functions.

#include <QByteArray>
#include <QFile>
#include <QProcessEnvironment>
#include <QStringList>

#include <vector>

class ExecArguments
{
public:
    ExecArguments(const QByteArray& program, const QStringList& arguments, const QProcessEnvironment& environment)
    {
        m_words.push_back(program);
        for (const QString& argument : arguments)
            m_words.push_back(QFile::encodeName(argument));
        for (const QString& variable : environment.toStringList())
            m_variables.push_back(variable.toLocal8Bit());
        // data() on a non-const array detaches it from any shared copy, so each pointer is to this
        // object's own buffer.
        for (QByteArray& word : m_words)
            m_argv.push_back(word.data());
        m_argv.push_back(nullptr);
        for (QByteArray& variable : m_variables)
            m_envp.push_back(variable.data());
        m_envp.push_back(nullptr);
    }
    // Copied pointer vectors would still point into the source object's arrays.
    ExecArguments(const ExecArguments&) = delete;
    ExecArguments& operator=(const ExecArguments&) = delete;

    char* const* Argv() const { return m_argv.data(); }
    char* const* Envp() const { return m_envp.data(); }

private:
    std::vector<QByteArray> m_words;
    std::vector<QByteArray> m_variables;
    std::vector<char*> m_argv;
    std::vector<char*> m_envp;
};
