#include "foundation/ui/LazyPage.h"

#include <QVBoxLayout>

CLazyPage::CLazyPage(std::function<QWidget*(QWidget* page)> make, QWidget* parent)
    : QWidget(parent), m_make(std::move(make))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void CLazyPage::showEvent(QShowEvent* event)
{
    if (!m_content && m_make) {
        m_content = m_make(this);
        m_make = nullptr;
        if (m_content) {
            layout()->addWidget(m_content);
            // A child added to a page already showing would only be shown at
            // the next pass of the event loop, after the page's first paint.
            m_content->show();
        }
    }
    QWidget::showEvent(event);
}
