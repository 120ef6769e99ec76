#pragma once
// A page whose content is made the first time it is shown:
// a window's pages that start hidden cost nothing until the user opens them.
#include <QWidget>

#include <functional>

class CLazyPage : public QWidget
{
    Q_OBJECT
public:
    // `make` builds the content as a child of the page it is given.
    explicit CLazyPage(std::function<QWidget*(QWidget* page)> make, QWidget* parent = nullptr);

    // The content, or null while the page has not been shown.
    QWidget* MadeContent() const { return m_content; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::function<QWidget*(QWidget* page)> m_make;
    QWidget* m_content = nullptr;
};
