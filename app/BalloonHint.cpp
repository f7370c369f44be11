#include "app/BalloonHint.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegion>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <vector>

namespace {
constexpr int kTail = 10; // height of the pointer at the top edge
constexpr int kRadius = 6;
} // namespace

TBalloonHint::TBalloonHint(QWidget* Owner)
    : QWidget(Owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput)
{
    setObjectName(QStringLiteral("BalloonHint"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);

    FImage = new QLabel(this);
    FTitle = new QLabel(this);
    FTitle->setObjectName(QStringLiteral("BalloonTitle"));
    QFont bold = FTitle->font();
    bold.setBold(true);
    FTitle->setFont(bold);
    FText = new QLabel(this);
    FText->setObjectName(QStringLiteral("BalloonText"));
    FText->setWordWrap(true);
    FText->setMaximumWidth(360);
    FClose = new QToolButton(this);
    FClose->setObjectName(QStringLiteral("BalloonClose"));
    FClose->setAutoRaise(true);
    FClose->setText(QStringLiteral("\u00d7"));
    connect(FClose, &QToolButton::clicked, this, &TBalloonHint::HideHint);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, kTail + 8, 8, 10);
    grid->addWidget(FImage, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(FTitle, 0, 1);
    grid->addWidget(FClose, 0, 2, Qt::AlignTop | Qt::AlignRight);
    grid->addWidget(FText, 1, 1, 1, 2);

    FTimer = new QTimer(this);
    FTimer->setSingleShot(true);
    connect(FTimer, &QTimer::timeout, this, &TBalloonHint::HideHint);
}

TBalloonHint::~TBalloonHint() = default;

void TBalloonHint::ShowHint(QWidget* Anchor, int ImageIndex, const QString& Title, const QString& Description,
                            int HideAfterMs)
{
    FAnchor = Anchor;
    FHideAfterMs = HideAfterMs;
    const QPixmap image = FImages ? FImages->Image(ImageIndex) : QPixmap();
    FImage->setPixmap(image);
    FImage->setVisible(!image.isNull());
    FTitle->setText(Title);
    FText->setText(Description);
    adjustSize();
    place();
    show();
    raise();
    // The balloon's window lets every click through; the clicks are watched
    // on their way to the controls beneath.
    qApp->removeEventFilter(this);
    qApp->installEventFilter(this);
    if (HideAfterMs > 0)
        FTimer->start(HideAfterMs);
    else
        FTimer->stop();
}

void TBalloonHint::HideHint()
{
    FTimer->stop();
    qApp->removeEventFilter(this);
    hide();
    FAnchor = nullptr;
}

bool TBalloonHint::eventFilter(QObject* watched, QEvent* event)
{
    // It goes with its window.
    if (FAnchor && watched == FAnchor->window() && isVisible() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        place();
    if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
        isVisible()) {
        const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        // The close button is the balloon's own: the control beneath gets nothing.
        if (QRect(FClose->mapToGlobal(QPoint(0, 0)), FClose->size()).contains(at)) {
            HideHint();
            return true;
        }
        if (geometry().contains(at) && mask().contains(mapFromGlobal(at)))
            HideHint();
    }
    return QWidget::eventFilter(watched, event);
}

QString TBalloonHint::Title() const
{
    return isVisible() ? FTitle->text() : QString();
}

QString TBalloonHint::Description() const
{
    return isVisible() ? FText->text() : QString();
}

namespace {

// What a balloon at Area (global) would hide of Window: each control the
// user may work next weighs a hundred, each text to read ten, each control
// or text that is disabled one. A caption on one line counts by its text
// only, not the empty room a layout gave its widget.
int CoveredWeight(const QWidget* Window, const QRect& Area)
{
    int weight = 0;
    for (const QWidget* w : Window->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->window() != Window)
            continue;
        const bool control = qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
                             qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w) ||
                             qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QAbstractItemView*>(w);
        const auto* label = qobject_cast<const QLabel*>(w);
        const bool text = label && !label->text().isEmpty();
        // A spin box's own editor counts with the spin box.
        if ((!control && !text) || qobject_cast<const QAbstractSpinBox*>(w->parentWidget()))
            continue;
        QSize shown = w->size();
        const bool oneLine = qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w) ||
                             (text && !label->wordWrap() && (label->alignment() & Qt::AlignLeft));
        if (oneLine)
            shown.setWidth(std::min(shown.width(), w->sizeHint().width()));
        if (QRect(w->mapToGlobal(QPoint(0, 0)), shown).intersects(Area))
            weight += !w->isEnabled() ? 1 : control ? 100 : 10;
    }
    return weight;
}

} // namespace

void TBalloonHint::place()
{
    if (!FAnchor)
        return;
    // The tail points at the control's right half: from below it, from above
    // it, or (for a group of controls larger than the balloon) from just
    // inside its top edge; the body lies to the right of the tail or to its
    // left. Of these the first place that hides least is taken, so that the
    // balloon covers neither what it explains nor what the user works next.
    // It stays inside the anchor's window, where it can be seen and closed.
    const QWidget* window = FAnchor->window();
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    const QPoint top = FAnchor->mapToGlobal(QPoint(FAnchor->width() * 3 / 4, 0));
    const QPoint bottom = top + QPoint(0, FAnchor->height());
    struct Place {
        bool tailUp;
        QPoint target;
        int x;
        int y;
        int weight;
    };
    const auto settle = [this](bool TailUp) {
        if (TailUp != FTailUp) {
            FTailUp = TailUp;
            layout()->setContentsMargins(10, FTailUp ? kTail + 8 : 8, 8, FTailUp ? 10 : kTail + 10);
            adjustSize();
        }
    };
    std::vector<Place> places;
    for (const auto& [tailUp, target] : {std::pair{true, bottom}, std::pair{false, top}, std::pair{true, top}}) {
        settle(tailUp);
        const int y = tailUp ? target.y() : target.y() - height();
        if (y < area.top() || y + height() > area.bottom() + 1)
            continue;
        for (const int x : {target.x() - 2 * kTail, target.x() + 2 * kTail - width()}) {
            const int fitted = std::max(area.left(), std::min(x, area.right() + 1 - width()));
            places.push_back({tailUp, target, fitted, y, CoveredWeight(window, QRect(fitted, y, width(), height()))});
        }
    }
    // No room anywhere: below, as far as it goes.
    Place best{true, bottom, bottom.x() - 2 * kTail, bottom.y(), 0};
    if (!places.empty())
        best = *std::min_element(places.begin(), places.end(),
                                 [](const Place& a, const Place& b) { return a.weight < b.weight; });
    settle(best.tailUp);
    const int x = std::max(area.left(), std::min(best.x, area.right() + 1 - width()));
    FTailX = std::clamp(best.target.x() - x, kRadius + kTail, std::max(kRadius + kTail, width() - kRadius - kTail));
    move(x, best.y);
    // Without a compositing window manager nothing is translucent: the mask
    // keeps the corners and the room beside the tail from showing black.
    setMask(QRegion(Shape().toFillPolygon().toPolygon()));
}

QPainterPath TBalloonHint::Shape() const
{
    const qreal top = FTailUp ? kTail + 0.5 : 0.5;
    const QRectF body(0.5, top, width() - 1.0, height() - kTail - 1.0);
    QPainterPath path;
    path.addRoundedRect(body, kRadius, kRadius);
    QPainterPath tail;
    if (FTailUp) {
        tail.moveTo(FTailX - kTail, kTail + 1);
        tail.lineTo(FTailX, 0.5);
        tail.lineTo(FTailX + kTail, kTail + 1);
    } else {
        const qreal edge = height() - kTail - 1.0;
        tail.moveTo(FTailX - kTail, edge);
        tail.lineTo(FTailX, height() - 0.5);
        tail.lineTo(FTailX + kTail, edge);
    }
    tail.closeSubpath();
    return path.united(tail);
}

void TBalloonHint::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(palette().color(QPalette::ToolTipText));
    p.setBrush(palette().color(QPalette::ToolTipBase));
    p.drawPath(Shape());
}
