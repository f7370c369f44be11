/*
 * Builds the Finish page and runs its optional shutdown countdown. CreateFinishPage makes the
 * result label, the shutdown group, a cancel action and a one-second timer, and leaves them all
 * disabled. FinishTabShow fills the label from the project's report and captured files, then
 * ArmShutdown enables and starts the countdown only when the project holds the shutdown choice.
 * Each tick adds the timer interval to the progress bar. When one more tick would pass the
 * maximum, CancelShutDownExecute clears the choice and ShutDownPC saves, closes the window and
 * shuts Windows down. Leaving the page cancels the countdown the same way.
 */
#include "app/Main.h"

#include "app/Controls.h"
#include "capture/TlmUtil.h"
#include "platform/rtl/SysUtils.h"
#include "platform/win/Shutdown.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Length of the whole countdown in milliseconds; it is also the progress bar's maximum.
constexpr int kShutdownCountdownMs = 60000;
constexpr int kShutdownTickMs = 1000;

} // namespace

void TMainForm::CreateFinishPage()
{
    FinishTab = new QWidget;
    FinishTab->setObjectName(QStringLiteral("FinishTab"));
    PageControl->addWidget(FinishTab);

    auto* layout = new QVBoxLayout(FinishTab);

    ResultLabel = new QLabel(FinishTab);
    ResultLabel->setObjectName(QStringLiteral("ResultLabel"));
    QFont bold = ResultLabel->font();
    bold.setBold(true);
    ResultLabel->setFont(bold);
    ResultLabel->setWordWrap(true);
    // The report is text the program wrote, never markup.
    ResultLabel->setTextFormat(Qt::PlainText);
    ResultLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(ResultLabel, 1);

    ShutdownGroupBox = new QGroupBox(QStringLiteral("Shutdown the PC"), FinishTab);
    ShutdownGroupBox->setObjectName(QStringLiteral("ShutdownGroupBox"));
    auto* boxLayout = new QVBoxLayout(ShutdownGroupBox);

    ShutdownTitleLabel = new QLabel(
        QStringLiteral("TapeHarvest will shutdown the PC in 1 minute. To abort click the Cancel Shutdown button."),
        ShutdownGroupBox);
    ShutdownTitleLabel->setObjectName(QStringLiteral("ShutdownTitleLabel"));
    ShutdownTitleLabel->setAlignment(Qt::AlignCenter);
    ShutdownTitleLabel->setWordWrap(true);
    boxLayout->addWidget(ShutdownTitleLabel);

    ShutdownProgressBar = new QProgressBar(ShutdownGroupBox);
    ShutdownProgressBar->setObjectName(QStringLiteral("ShutdownProgressBar"));
    // The bar counts milliseconds, so its value and the timer interval share one unit.
    ShutdownProgressBar->setRange(0, kShutdownCountdownMs);
    ShutdownProgressBar->setValue(0);
    ShutdownProgressBar->setTextVisible(false);
    boxLayout->addWidget(ShutdownProgressBar);

    CancelShutDown = NewAction(this, "CancelShutDown", QStringLiteral("Cancel Shutdown"));
    Bind(CancelShutDown, &QAction::triggered, &TMainForm::CancelShutDownExecute);

    CancelShutdownBtn = new QPushButton(ShutdownGroupBox);
    CancelShutdownBtn->setObjectName(QStringLiteral("CancelShutdownBtn"));
    LinkAction(CancelShutdownBtn, CancelShutDown);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(CancelShutdownBtn);
    buttonRow->addStretch(1);
    boxLayout->addLayout(buttonRow);

    layout->addWidget(ShutdownGroupBox);

    ShutDownTimer = new QTimer(this);
    ShutDownTimer->setObjectName(QStringLiteral("ShutDownTimer"));
    ShutDownTimer->setInterval(kShutdownTickMs);
    Bind(ShutDownTimer, &QTimer::timeout, &TMainForm::ShutDownTimerTimer);

    // Disarmed until a project with the shutdown choice shows the page.
    ShutdownTitleLabel->setEnabled(false);
    ShutdownProgressBar->setEnabled(false);
    CancelShutDown->setEnabled(false);
}

void TMainForm::FinishTabShow()
{
    TitleLabel->setText(QStringLiteral("Finish"));
    DescriptionLabel->setText(QStringLiteral(
        "TapeHarvest finished all tasks and ready to start a new project or exit. To start a new project click "
        "the New Project button or click the Exit button to leave the application."));

    if (FProject) {
        QString text;
        for (const QString& line : FProject->Report)
            text += line + QLatin1Char('\n');
        // Only files still found on disk are reported.
        for (const QString& file : FReportFiles)
            if (FileExists(file))
                text += QStringLiteral("The video was captured to the file \"%1\".").arg(file) + QLatin1Char('\n');
        // When the report and the found files add up to nothing but whitespace, a fixed sentence
        // shows instead.
        ResultLabel->setText(Trim(text).isEmpty() ? QStringLiteral("TapeHarvest did nothing.") : text);
    }

    ArmShutdown();

    // A long capture may have left other programs in front of the window.
    raise();
    activateWindow();
}

void TMainForm::ArmShutdown()
{
    if (!FProject)
        return;
    // The label's enabled state, read back on the next line, is the one armed flag the other
    // controls follow.
    ShutdownTitleLabel->setEnabled(FProject->ShutdownChoice);
    const bool armed = ShutdownTitleLabel->isEnabled();
    ShutdownProgressBar->setEnabled(armed);
    CancelShutDown->setEnabled(armed);
    CancelShutdownBtn->setEnabled(armed);
    // Showing the page again while counting keeps the count going where it is.
    if (!armed)
        ShutDownTimer->stop();
    else if (!ShutDownTimer->isActive())
        ShutDownTimer->start();
}

void TMainForm::ShutDownTimerTimer()
{
    const int interval = ShutDownTimer->interval();
    ShutdownProgressBar->setValue(ShutdownProgressBar->value() + interval);
    // With a 1000 ms tick and a 60000 maximum, after the 59th tick 59000 + 1000 is not above
    // 60000; after the 60th tick 60000 + 1000 is, so the machine shuts down about 60 seconds after
    // arming.
    if (ShutdownProgressBar->value() + interval > ShutdownProgressBar->maximum()) {
        // Cancelling first stops the timer and clears the project's shutdown choice before
        // ShutDownPC saves it.
        CancelShutDownExecute();
        ShutDownPC();
    }
}

void TMainForm::CancelShutDownExecute()
{
    // With the choice cleared, the ArmShutdown call below disables the controls again.
    if (FProject)
        FProject->SetShutdown(false);
    ShutDownTimer->stop();
    ShutdownProgressBar->setValue(0);
    ArmShutdown();
}

void TMainForm::ShutDownPC()
{
    // Saved with the shutdown flag already cleared, so that opening the
    // project again does not switch the machine off a second time. A failed
    // save raises here, before anything is closed.
    if (FProject)
        FProject->Save();
    close();
    ShutdownWindows(EWX_SHUTDOWN);
}

void TMainForm::LeaveFinishPage()
{
    // Leaving the page also clears the project's shutdown choice, so coming back does not restart
    // the countdown.
    CancelShutDownExecute();
}
