/*
 * Finds the controls of a template dialog by id and operates them through Qt calls that emit the
 * widgets' signals, so the dialog's own handlers run. A missing control is a fatal failure in
 * Click, Type and Choose, but it returns only from the helper, and the calling test goes on.
 * WhenModalIs has to be called before the step that opens a modal dialog, because that step blocks
 * while the timer polls from within its event loop.
 */
#pragma once
// Driving template dialogs by control id, as a user would.
#include "platform/ui/TemplateDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QStringList>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

inline QStringList ComboTexts(const CTemplateDialog& dialog, int id)
{
    QStringList texts;
    if (auto* combo = dialog.Item<QComboBox>(id))
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
    return texts;
}

inline void Click(const CTemplateDialog& dialog, int id)
{
    auto* button = dialog.Item<QAbstractButton>(id);
    ASSERT_NE(button, nullptr) << id;
    button->click();
}

inline void Type(const CTemplateDialog& dialog, int id, const QString& text)
{
    auto* edit = dialog.Item<QLineEdit>(id);
    ASSERT_NE(edit, nullptr) << id;
    // setText emits textChanged but not textEdited.
    edit->setText(text);
}

inline void Choose(const CTemplateDialog& dialog, int id, const QString& text)
{
    auto* combo = dialog.Item<QComboBox>(id);
    ASSERT_NE(combo, nullptr) << id;
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
}

inline bool IsEnabled(const CTemplateDialog& dialog, int id)
{
    QWidget* w = dialog.GetDlgItem(id);
    return w && w->isEnabled();
}

// Calls `fn` with the active modal dialog as soon as one of class `T` shows
// (other modal windows in between are left alone).
template <class T> QTimer* WhenModalIs(std::function<void(T*)> fn)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn] {
        if (auto* d = dynamic_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before `fn` runs, since `fn` may open another event loop in which the timer
            // would fire again. Deletion is deferred because this is the timer's own signal.
            timer->stop();
            timer->deleteLater();
            fn(d);
        }
    });
    timer->start();
    return timer;
}
