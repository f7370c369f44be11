#include "app/Application.h"

#include "platform/rtl/SysUtils.h"
#include "platform/win/ScreenSaver.h"

#include <QAbstractItemView>
#include <QCoreApplication>

#include <cstdio>

namespace {

QStringList& testParams()
{
    static QStringList params;
    return params;
}

// A completer's list belongs to the field it completes (its focus proxy):
// left standing alone on the screen it would take the next click. A file
// dialog's completer lists a folder once it has been read, which may be
// while the dialog closes or after. So a list that opens for a field no
// longer shown, or whose field's window closes, is closed at once.
bool IsCompleterList(const QWidget* Widget)
{
    return Widget->windowType() == Qt::Popup && qobject_cast<const QAbstractItemView*>(Widget) &&
           Widget->focusProxy();
}

void CloseOrphanLists(QWidget* Widget, QEvent::Type Type)
{
    const auto close = [](QWidget* List) { QMetaObject::invokeMethod(List, &QWidget::hide, Qt::QueuedConnection); };
    if (Type == QEvent::Show) {
        if (IsCompleterList(Widget) && !Widget->focusProxy()->isVisible())
            close(Widget);
    } else if (Widget->isWindow() && !IsCompleterList(Widget)) {
        for (QWidget* list : QApplication::topLevelWidgets())
            if (IsCompleterList(list) && list->isVisible() && list->focusProxy()->window() == Widget)
                close(list);
    }
}

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    FScreenSaver = new th::win::ScreenSaverService([this](TMessage& Msg) { return OfferMessage(Msg); },
                                                   th::win::MakeSessionScreenSaverInhibitor(
                                                       QStringLiteral("Tolmar TapeHarvest")),
                                                   5000, this);
}

TApplication::~TApplication()
{
    delete FScreenSaver;
    FScreenSaver = nullptr;
}

void TApplication::HandleException(const std::exception& E)
{
    if (FOnException) {
        // The handler shows a dialog; should that fail in its turn, the
        // program still must not unwind through Qt.
        try {
            FOnException(E);
            return;
        } catch (const std::exception& again) {
            std::fprintf(stderr, "tharvest: %s\n", again.what());
        } catch (...) {
        }
    }
    std::fprintf(stderr, "tharvest: %s\n", E.what());
}

bool TApplication::OfferMessage(TMessage& Msg)
{
    if (!FOnMessage)
        return false;
    try {
        return FOnMessage(Msg);
    } catch (const std::exception& e) {
        HandleException(e);
    } catch (...) {
        HandleException(Exception(QStringLiteral("Unknown exception")));
    }
    return false;
}

bool TApplication::notify(QObject* Receiver, QEvent* Event)
{
    if ((Event->type() == QEvent::Show || Event->type() == QEvent::Hide) && Receiver->isWidgetType())
        CloseOrphanLists(static_cast<QWidget*>(Receiver), Event->type());
    try {
        return QApplication::notify(Receiver, Event);
    } catch (const std::exception& e) {
        HandleException(e);
    } catch (...) {
        HandleException(Exception(QStringLiteral("Unknown exception")));
    }
    return false;
}

QString ParamStr(int Index)
{
    const QStringList params = testParams().isEmpty() ? QCoreApplication::arguments() : testParams();
    return Index >= 0 && Index < params.size() ? params[Index] : QString();
}

void SetParamsForTest(const QStringList& Params)
{
    testParams() = Params;
}
