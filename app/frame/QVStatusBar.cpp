#include "app/frame/QVStatusBar.h"

#include "foundation/ResourceText.h"
#include "foundation/ui/QVProgressDlg.h"
#include "platform/ui/CommandRouter.h"
#include "resources/ResourceIds.h"
#include "settings/Application.h"
#include "settings/SettingsManager.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QSizeGrip>
#include <QSizePolicy>
#include <QSlider>
#include <QTimerEvent>
#include <QToolButton>

#include <algorithm>
#include <vector>

namespace {

const char* const kIdProperty = "qvElementId";

// Widths of the panes follow the text that fixes their size.
constexpr const char16_t* kPlaneTemplate = u"Plane: 1000/1000";
constexpr const char16_t* kImageSizeTemplate = u"10000 px x 10000 px (10000 mm x 10000 mm)";
constexpr const char16_t* kCalibrationTemplate = u"Measured size: Calibrated manually";
constexpr const char16_t* kZoomTemplate = u"1000%";
constexpr const char16_t* kJobTemplate = u"Import files to the database...";
constexpr const char16_t* kPageTemplate = u"Pages 100-200 / 1000";
constexpr int kZoomSliderWidth = 100;
constexpr int kProgressHeight = 22;

// A pane that sends its command when clicked (the zoom pane opens the zoom
// dialog of the active view).
class CClickablePane : public QLabel
{
public:
    CClickablePane(int id, QWidget* parent) : QLabel(parent), m_id(id) {}

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            CCommandRouter::SendCommand(this, m_id);
        QLabel::mouseReleaseEvent(event);
    }

private:
    int m_id;
};

// A pane that gives way when the bar is short of room (a narrow window, a
// job's elements coming in): it asks for its width, shrinks down to a few
// characters, and draws its text elided to the width it has, so neither a
// long text nor a narrow window pushes other elements out of the bar. A pane
// of the view asks for the width of its width template and never takes
// more; the notice (free text a settings file sets) asks for its text's
// width, at most a third of the screen, and shows the whole text as its
// tooltip.
class CGivingPane : public QLabel
{
public:
    CGivingPane(int templateWidth, QWidget* parent) : QLabel(parent), m_templateWidth(templateWidth)
    {
        setMinimumWidth(0);
        if (m_templateWidth > 0)
            setMaximumWidth(m_templateWidth);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

    QSize sizeHint() const override
    {
        QSize size = QLabel::sizeHint();
        if (m_templateWidth > 0) {
            size.setWidth(m_templateWidth);
            return size;
        }
        const QScreen* shownOn = screen() ? screen() : QGuiApplication::primaryScreen();
        const int limit = std::max(200, (shownOn ? shownOn->availableGeometry().width() : 1024) / 3);
        size.setWidth(std::min(size.width(), limit));
        return size;
    }
    QSize minimumSizeHint() const override
    {
        QSize size = QLabel::minimumSizeHint();
        size.setWidth(std::min(size.width(), fontMetrics().horizontalAdvance(QLatin1Char('x')) * 8));
        return size;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QRect area = contentsRect();
        painter.drawText(area, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }

private:
    int m_templateWidth;
};

// The zoom slider with its minus and plus buttons; moving it sends ID_ZOOM_SLIDER.
QWidget* MakeZoomSlider(QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    auto* slider = new QSlider(Qt::Horizontal, box);
    slider->setObjectName(QStringLiteral("element%1").arg(ID_ZOOM_SLIDER));
    slider->setProperty(kIdProperty, int(ID_ZOOM_SLIDER));
    slider->setRange(0, 400);
    slider->setValue(100);
    slider->setFixedWidth(kZoomSliderWidth);
    slider->setToolTip(LoadResString(ID_ZOOM_SLIDER).section(QLatin1Char('\n'), 1));
    auto* minus = new QToolButton(box);
    minus->setText(QStringLiteral("-"));
    minus->setAutoRaise(true);
    auto* plus = new QToolButton(box);
    plus->setText(QStringLiteral("+"));
    plus->setAutoRaise(true);
    const int step = 10;
    QObject::connect(minus, &QToolButton::clicked, slider, [slider] { slider->setValue(slider->value() - step); });
    QObject::connect(plus, &QToolButton::clicked, slider, [slider] { slider->setValue(slider->value() + step); });
    QObject::connect(slider, &QSlider::valueChanged, slider, [slider] {
        if (!slider->signalsBlocked())
            CCommandRouter::SendCommand(slider, ID_ZOOM_SLIDER);
    });
    layout->addWidget(minus);
    layout->addWidget(slider);
    layout->addWidget(plus);
    return box;
}

} // namespace

CQVStatusBar::CQVStatusBar(QWidget* parent) : QStatusBar(parent)
{
    setObjectName(QStringLiteral("statusBar"));
    setSizeGripEnabled(true);
    if (auto* grip = findChild<QSizeGrip*>(QString(), Qt::FindDirectChildrenOnly))
        grip->installEventFilter(this);
}

bool CQVStatusBar::eventFilter(QObject* watched, QEvent* event)
{
    // Qt lays the bar out anew for every element added or taken out and
    // queues a show for each widget it lays out, the size grip included. For
    // a grip already on screen that show is a whole one: Qt asks the display
    // server where the pointer is and waits for the answer, behind everything
    // the server still has to draw (at start-up, the whole window's first
    // picture). Nothing else is queued to the grip.
    if (event->type() == QEvent::MetaCall && qobject_cast<QSizeGrip*>(watched) &&
        static_cast<QWidget*>(watched)->isVisible())
        return true;
    return QStatusBar::eventFilter(watched, event);
}

QLabel* CQVStatusBar::AddPane(int id, const QString& text, const QString& widthTemplate, Qt::Alignment alignment,
                              bool permanent, int index)
{
    // The view's panes and the notice give way to the job's elements and to
    // a narrow window; the zoom pane, the job's own panes and the page pane
    // keep their widths.
    const bool giving = id == kNoticePane || id == ID_INDICATOR_PLANE || id == ID_INDICATOR_IMAGE_SIZE ||
                        id == ID_INDICATOR_CALIBRATION;
    const int templateWidth = widthTemplate.isEmpty() ? 0 : fontMetrics().horizontalAdvance(widthTemplate) + 8;
    QLabel* pane = id == ID_VIEW_ZOOM_LEVEL ? new CClickablePane(id, this)
                   : giving                 ? new CGivingPane(templateWidth, this)
                                            : new QLabel(this);
    pane->setObjectName(QStringLiteral("element%1").arg(id));
    pane->setProperty(kIdProperty, id);
    pane->setText(text);
    pane->setAlignment(alignment | Qt::AlignVCenter);
    if (templateWidth > 0 && !giving)
        pane->setFixedWidth(templateWidth);
    if (permanent)
        addPermanentWidget(pane);
    else if (index < 0)
        addWidget(pane);
    else
        insertWidget(index, pane);
    return pane;
}

void CQVStatusBar::InitPanes()
{
    const settings::Application* app = settings::GetSettingsManager().GetApplication();
    if (app && app->showMessageNotForDiagnosticUse &&
        (app->messageNotForDiagnosticUsePosition == settings::Application::NoticeStatusBar ||
         app->messageNotForDiagnosticUsePosition == settings::Application::NoticeAll)) {
        QLabel* notice = AddPane(kNoticePane, app->messageNotForDiagnosticUse, QString(), Qt::AlignHCenter, false);
        notice->setToolTip(app->messageNotForDiagnosticUse);
    }
    int index = 0;
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->property(kIdProperty).isValid())
            ++index;
    AddPane(ID_INDICATOR_PLANE, QString(), QString::fromUtf16(kPlaneTemplate), Qt::AlignLeft, false, index++);
    AddPane(ID_INDICATOR_IMAGE_SIZE, QString(), QString::fromUtf16(kImageSizeTemplate), Qt::AlignHCenter, false,
            index++);
    AddPane(ID_INDICATOR_CALIBRATION, QString(), QString::fromUtf16(kCalibrationTemplate), Qt::AlignHCenter, false,
            index++);
    QLabel* zoom =
        AddPane(ID_VIEW_ZOOM_LEVEL, QStringLiteral("100%"), QString::fromUtf16(kZoomTemplate), Qt::AlignHCenter, true);
    zoom->setToolTip(LoadResString(ID_VIEW_ZOOM_LEVEL).section(QLatin1Char('\n'), 1));
    addPermanentWidget(MakeZoomSlider(this));
}

void CQVStatusBar::RemoveAllElements()
{
    StopMarquee();
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->property(kIdProperty).isValid() || w->findChild<QSlider*>())
            RemoveElement(w);
}

void CQVStatusBar::RemoveElement(QWidget* element)
{
    // Qt 6.3 and 6.4 hide the element that follows the removed one (the
    // zoom pane after the job's elements): what was shown is shown again.
    std::vector<QWidget*> shown;
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w != element && !w->isHidden())
            shown.push_back(w);
    removeWidget(element);
    for (QWidget* w : shown)
        if (w->isHidden())
            w->show();
    delete element;
    HideUnderMessage();
}

void CQVStatusBar::HideUnderMessage()
{
    // A status tip covers the normal elements; one shown again while the tip
    // is up (an element taken out, one added, the bar shown again after a
    // layout change) would be drawn under its text.
    if (!currentMessage().isEmpty())
        hideOrShow();
}

void CQVStatusBar::SetPrintPreviewMode(bool preview)
{
    RemoveAllElements();
    if (preview)
        AddPane(kPagePane, QString(), QString::fromUtf16(kPageTemplate), Qt::AlignLeft, false);
    else
        InitPanes();
}

QWidget* CQVStatusBar::Element(int id) const
{
    for (QWidget* w : findChildren<QWidget*>())
        if (w->property(kIdProperty).toInt() == id && w->property(kIdProperty).isValid())
            return w;
    return nullptr;
}

QString CQVStatusBar::PaneText(int id) const
{
    auto* label = qobject_cast<QLabel*>(Element(id));
    return label ? label->text() : QString();
}

void CQVStatusBar::SetPaneText(int id, const QString& text)
{
    if (auto* label = qobject_cast<QLabel*>(Element(id)); label && label->text() != text)
        label->setText(text);
}

QSlider* CQVStatusBar::ZoomSlider() const
{
    return qobject_cast<QSlider*>(Element(ID_ZOOM_SLIDER));
}

QProgressBar* CQVStatusBar::ProgressBar() const
{
    return qobject_cast<QProgressBar*>(Element(kProgressBar));
}

int CQVStatusBar::FreeWidth() const
{
    int used = 0;
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!w->isHidden() && w->parentWidget() == this && !w->isWindow())
            used += std::max(w->width(), w->sizeHint().width()) + 6;
    return width() - used;
}

void CQVStatusBar::ShowProgress(int total, int position, bool infinite, const QString& title)
{
    QProgressBar* bar = ProgressBar();
    if (!bar) {
        const int free = FreeWidth();
        m_strJobTitle = title;
        // After the left panes, before the permanent ones.
        int index = 0;
        for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->property(kIdProperty).isValid() && w->property(kIdProperty).toInt() != ID_VIEW_ZOOM_LEVEL)
                ++index;
        // The texts share what the bar leaves of the free room and give way
        // as the other panes do; the job's title keeps a few characters.
        const auto shrinking = [](QLabel* pane, int minimum = 1) {
            pane->setMinimumWidth(minimum);
            pane->setMaximumWidth(QWIDGETSIZE_MAX);
            pane->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        };
        shrinking(AddPane(kJobPane, title, QString::fromUtf16(kJobTemplate), Qt::AlignLeft, false, index++),
                  fontMetrics().horizontalAdvance(QLatin1Char('x')) * 10);
        bar = new QProgressBar(this);
        bar->setObjectName(QStringLiteral("element%1").arg(kProgressBar));
        bar->setProperty(kIdProperty, kProgressBar);
        bar->setTextVisible(false);
        bar->setFixedSize(std::clamp(free / 2, kMinProgressWidth, kMaxProgressWidth), kProgressHeight);
        insertWidget(index++, bar);
        shrinking(
            AddPane(kRemainingTimePane, QString(), QString::fromUtf16(kJobTemplate), Qt::AlignLeft, false, index++));
        shrinking(AddPane(kSparePane, QString(), QString(), Qt::AlignLeft, false, index++));
    }
    HideUnderMessage();
    bar->setProperty("qvInfinite", infinite);
    bar->setRange(0, total < 1 ? 100 : total);
    bar->setValue(position == -1 ? 0 : position);
    if (infinite)
        StartMarquee();
    UpdateProgressText();
    Q_EMIT progressStateChanged(infinite ? 1 : 2);
}

bool CQVStatusBar::RemoveProgress()
{
    QProgressBar* bar = ProgressBar();
    if (!bar)
        return false;
    const bool wasInfinite = bar->property("qvInfinite").toBool();
    for (int id : {kJobPane, kProgressBar, kRemainingTimePane, kSparePane})
        if (QWidget* w = Element(id))
            RemoveElement(w);
    if (wasInfinite)
        StopMarquee();
    Q_EMIT progressStateChanged(0);
    return true;
}

void CQVStatusBar::RefreshProgress(int total, int position, const QString& title, qint64 elapsedMs)
{
    if (QProgressBar* bar = ProgressBar()) {
        const bool infinite = total == 0;
        bar->setProperty("qvInfinite", infinite);
        if (total > 0) {
            bar->setRange(0, total);
            StopMarquee();
            bar->setValue(std::clamp(position, 0, total));
            Q_EMIT progressValueChanged(bar->value(), bar->maximum());
        } else if (!IsMarqueeRunning()) {
            bar->setRange(0, 100);
            StartMarquee();
        }
    }
    UpdateRemainingTime(elapsedMs);
    m_strJobTitle = title;
    UpdateProgressText();
}

void CQVStatusBar::UpdateRemainingTime(qint64 elapsedMs)
{
    QProgressBar* bar = ProgressBar();
    if (!bar || !Element(kRemainingTimePane))
        return;
    if (bar->property("qvInfinite").toBool()) {
        SetPaneText(kRemainingTimePane, QString());
        return;
    }
    if (bar->maximum() < 1)
        return;
    if (elapsedMs <= 1999) {
        SetPaneText(kRemainingTimePane, LoadResString(IDS_CALCULATING));
        return;
    }
    if (bar->value() < 1)
        return;
    const double done = double(bar->value()) / double(bar->maximum());
    const double seconds = (double(elapsedMs) / done - double(elapsedMs)) / 1000.0;
    const int minutes = int(seconds / 60.0);
    const int rest = int(seconds - minutes * 60.0);
    SetPaneText(kRemainingTimePane, FormatTimeRemaining(minutes, rest));
}

void CQVStatusBar::UpdateProgressText()
{
    QProgressBar* bar = ProgressBar();
    if (!bar || !Element(kJobPane))
        return;
    if (bar->property("qvInfinite").toBool())
        SetPaneText(kJobPane, m_strJobTitle);
    else
        SetPaneText(kJobPane, QStringLiteral("%1 [%2/%3]").arg(m_strJobTitle).arg(bar->value()).arg(bar->maximum()));
}

void CQVStatusBar::StartMarquee()
{
    if (!m_marquee.isActive())
        m_marquee.start(kMarqueeTimerMs, this);
}

void CQVStatusBar::StopMarquee()
{
    m_marquee.stop();
}

void CQVStatusBar::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_marquee.timerId()) {
        QStatusBar::timerEvent(event);
        return;
    }
    if (QProgressBar* bar = ProgressBar()) {
        int position = bar->value() + 1;
        if (position >= bar->maximum())
            position = bar->minimum() + 1;
        bar->setValue(position);
    }
}
