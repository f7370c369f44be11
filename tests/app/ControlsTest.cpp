// The toolkit parts of the wizard's forms: action links, balloon hints and the
// modal-dialog seam.
#include "app/BalloonHint.h"
#include "app/Controls.h"
#include "app/Dialogs.h"

#include "platform/rtl/SysUtils.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <gtest/gtest.h>

// LinkAction copies the action's text to the button. The tooltip takes only the part before "|",
// so "Next|Go to the next step" shows as "Next".
TEST(ActionLink, TheButtonFollowsItsActionAndAClickRunsIt)
{
    QWidget form;
    QAction action(QStringLiteral("&Next >"), &form);
    action.setToolTip(QStringLiteral("Next|Go to the next step"));
    QPushButton button(&form);
    LinkAction(&button, &action);
    int runs = 0;
    QObject::connect(&action, &QAction::triggered, [&] { ++runs; });

    EXPECT_EQ(button.text(), QStringLiteral("&Next >"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("Next"));
    button.click();
    EXPECT_EQ(runs, 1);

    // Disabling the action disables the linked button, and a click on a disabled button does not
    // trigger the action, so runs stays 1.
    action.setEnabled(false);
    EXPECT_FALSE(button.isEnabled());
    button.click();
    EXPECT_EQ(runs, 1);

    // Binding again replaces the link: the old action no longer runs.
    QAction other(QStringLiteral("&New Project"), &form);
    int otherRuns = 0;
    QObject::connect(&other, &QAction::triggered, [&] { ++otherRuns; });
    LinkAction(&button, &other);
    EXPECT_EQ(button.text(), QStringLiteral("&New Project"));
    // After rebinding, the enabled state follows the new action, not the disabled old one.
    EXPECT_TRUE(button.isEnabled());
    button.click();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(otherRuns, 1);
    // LinkedAction reports the action most recently bound to the button.
    EXPECT_EQ(LinkedAction(&button), &other);
}

// Both actions share a QActionGroup, which is exclusive by default. Checking one action unchecks
// the other, and each radio mirrors its own action.
TEST(ActionLink, RadiosRunOnlyWhenTheirChoiceChanges)
{
    QWidget form;
    QActionGroup group(&form);
    QAction first(QStringLiteral("first"), &group);
    QAction second(QStringLiteral("second"), &group);
    first.setCheckable(true);
    second.setCheckable(true);
    first.setChecked(true);
    QRadioButton a(&form), b(&form);
    LinkAction(&a, &first);
    LinkAction(&b, &second);
    int runs = 0;
    QObject::connect(&first, &QAction::triggered, [&] { ++runs; });
    QObject::connect(&second, &QAction::triggered, [&] { ++runs; });

    EXPECT_TRUE(a.isChecked());
    a.click(); // already selected
    EXPECT_EQ(runs, 0);
    // Selecting b triggers second once. The group then unchecks first, and a follows it.
    b.click();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(second.isChecked());
    EXPECT_FALSE(first.isChecked());
    EXPECT_FALSE(a.isChecked());

    // The action's state reaches the button without running anything.
    first.setChecked(true);
    // A checked state set in code moves the radio but emits no triggered, so runs stays 1.
    EXPECT_TRUE(a.isChecked());
    EXPECT_EQ(runs, 1);
}

TEST(ActionLink, ACheckBoxHandsItsStateToTheAction)
{
    QWidget form;
    QAction action(QStringLiteral("job"), &form);
    action.setCheckable(true);
    QCheckBox box(&form);
    LinkAction(&box, &action);
    bool seen = false;
    // triggered carries the new checked state, which this lambda records so the test can see what
    // the box handed over.
    QObject::connect(&action, &QAction::triggered, [&](bool checked) { seen = checked; });
    box.click();
    EXPECT_TRUE(action.isChecked());
    EXPECT_TRUE(seen);
    box.click();
    EXPECT_FALSE(action.isChecked());
    EXPECT_FALSE(seen);
}

TEST(Texts, TrimRemovesBlanksAndControlCharactersAtBothEnds)
{
    // The control character \x01 counts as a blank at the end, just like the space, tab, CR and LF
    // at the start.
    EXPECT_EQ(Trim(QStringLiteral(" \t\r\n My Video \x01")), QStringLiteral("My Video"));
    // A text made only of blanks trims to an empty QString.
    EXPECT_EQ(Trim(QStringLiteral("   ")), QString());
    EXPECT_EQ(Trim(QStringLiteral("a b")), QStringLiteral("a b"));
}

TEST(Texts, APathIsShortenedInItsMiddle)
{
    QWidget w;
    const QString path = QStringLiteral("/home/someone/TapeHarvest/a rather long project name/Video");
    // The available width is half the path's drawn width, so the path cannot fit and must be
    // shortened.
    const QString shortened = MinimizeName(path, w.fontMetrics(), w.fontMetrics().horizontalAdvance(path) / 2);
    EXPECT_LT(shortened.size(), path.size());
    EXPECT_TRUE(shortened.startsWith(QStringLiteral("/home")));
    EXPECT_TRUE(shortened.endsWith(QStringLiteral("Video")));
    // The cut is marked with the ellipsis character U+2026 while both ends of the path are kept.
    EXPECT_TRUE(shortened.contains(QChar(0x2026)));
    // When the width is far larger than the path needs, the path comes back unchanged.
    EXPECT_EQ(MinimizeName(path, w.fontMetrics(), 100000), path);
}

TEST(BalloonHint, ShowsAtItsControlAndHidesAfterItsTime)
{
    QWidget form;
    form.resize(300, 200);
    QPushButton anchor(&form);
    anchor.setGeometry(10, 10, 80, 24);
    form.show();
    TImageList images(16, 16);
    images.AddStandard(QStringLiteral("dialog-information"), Qt::blue);
    TBalloonHint hint(&form);
    hint.SetImages(&images);

    hint.ShowHint(&anchor, 0, QStringLiteral("Start new project"),
                  QStringLiteral("Enter a new project name and press the Next button."), 50);
    EXPECT_TRUE(hint.Shown());
    EXPECT_EQ(hint.Title(), QStringLiteral("Start new project"));
    EXPECT_EQ(hint.Anchor(), &anchor);
    // Below the control.
    EXPECT_GE(hint.geometry().top(), anchor.mapToGlobal(QPoint(0, anchor.height())).y());

    QElapsedTimer t;
    t.start();
    // Events are processed 20 ms at a time, for at most 5 s, until the balloon's own timer hides
    // it.
    while (hint.Shown() && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(hint.Shown());
    // Hiding the balloon also clears its title.
    EXPECT_TRUE(hint.Title().isEmpty());

    hint.ShowHint(&anchor, 0, QStringLiteral("a"), QStringLiteral("b"), 0);
    // HideHint hides the balloon at once, with no event processing in between.
    hint.HideHint();
    EXPECT_FALSE(hint.Shown());
}

// A click on the balloon is the control's beneath it, and hides the balloon;
// only the close button keeps its click.
TEST(BalloonHint, AClickReachesTheControlBeneath)
{
    QWidget form;
    QPushButton anchor(&form), beneath(&form);
    anchor.setGeometry(10, 10, 80, 24);
    beneath.setGeometry(0, 34, 400, 266);
    form.show();
    int clicks = 0;
    QObject::connect(&beneath, &QPushButton::clicked, [&] { ++clicks; });
    TBalloonHint hint(&form);
    // Each click is a press and a release sent straight to beneath, at the global point mapped
    // into its coordinates. The press reports LeftButton as held, and the release reports no
    // buttons held.
    const auto click = [&](const QPoint& Global) {
        for (const auto& [type, buttons] : {std::pair{QEvent::MouseButtonPress, Qt::LeftButton},
                                            std::pair{QEvent::MouseButtonRelease, Qt::NoButton}}) {
            QMouseEvent e(type, beneath.mapFromGlobal(Global), Global, Qt::LeftButton, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(&beneath, &e);
        }
    };
    const QString text = QStringLiteral("Enter a new project name and press the Next button.");
    hint.ShowHint(&anchor, 0, QStringLiteral("Start new project"), text, 0);
    // This point lies 20 px in from the balloon's left edge and 20 px above its bottom, which is
    // on the text. It hides the balloon and counts as a click on beneath.
    click(hint.mapToGlobal(QPoint(20, hint.height() - 20))); // on the text
    EXPECT_FALSE(hint.Shown());
    EXPECT_EQ(clicks, 1);
    hint.ShowHint(&anchor, 0, QStringLiteral("Start new project"), text, 0);
    // The close button is found by its object name. A click at its centre hides the balloon
    // without reaching beneath, so clicks stays 1.
    const auto* close = hint.findChild<QWidget*>(QStringLiteral("BalloonClose"));
    click(close->mapToGlobal(close->rect().center()));
    EXPECT_FALSE(hint.Shown());
    EXPECT_EQ(clicks, 1);
}

TEST(ModalSeam, AHookAnswersMessageDialogsAndSeesTheirText)
{
    QString text;
    QStringList buttons;
    // The hook runs in place of the dialog's event loop. The dialog is already visible at that
    // point, and the hook's return value becomes MessageDlg's result.
    SetModalHook([&](QDialog& d) {
        auto* box = qobject_cast<QMessageBox*>(&d);
        EXPECT_NE(box, nullptr);
        EXPECT_TRUE(d.isVisible());
        if (box) {
            text = box->text();
            for (QAbstractButton* b : box->buttons())
                buttons << b->text();
        }
        return int(mrNo);
    });
    const int r = MessageDlg(QStringLiteral("Do you wish to save project p?"), TMsgDlgType::mtConfirmation,
                             {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel}, TMsgDlgBtn::mbYes);
    EXPECT_EQ(r, mrNo);
    EXPECT_EQ(text, QStringLiteral("Do you wish to save project p?"));
    // The Yes and No buttons carry "&" mnemonics, while Cancel does not.
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("&Yes"), QStringLiteral("&No"), QStringLiteral("Cancel")}));

    // A hook may press a button itself; the dialog's own result then stands.
    SetModalHook([](QDialog& d) {
        auto* box = qobject_cast<QMessageBox*>(&d);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QStringLiteral("Rewrite"))
                b->click();
        return 2;
    });
    EXPECT_EQ(MessageDlgCustom(QStringLiteral("exists"), TMsgDlgType::mtConfirmation,
                               {{QStringLiteral("Rename"), 1}, {QStringLiteral("Rewrite"), 2},
                                {QStringLiteral("Cancel"), 3}},
                               1, 3),
              2);
    // The hook is global state, so each test clears it with an empty function before it ends.
    SetModalHook({});
    EXPECT_FALSE(HasModalHook());
}

TEST(ModalSeam, OtherDialogsCloseWithTheHooksResult)
{
    QDialog dialog;
    SetModalHook([](QDialog&) { return int(QDialog::Accepted); });
    // ExecModal returns the hook's value and leaves the dialog hidden.
    EXPECT_EQ(ExecModal(dialog), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    SetModalHook([](QDialog& d) {
        d.reject();
        return int(QDialog::Accepted);
    });
    // The hook rejected the dialog itself and returned Accepted, and ExecModal returns that
    // Accepted value.
    EXPECT_EQ(ExecModal(dialog), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    SetModalHook({});
}

TEST(Texts, AShortenedPathFollowsTheWidthOfItsLabel)
{
    QLabel label;
    const QString path = QStringLiteral("/home/someone/TapeHarvest/a rather long project name/Video");
    // At 40 px wide, the label is far too narrow for the path.
    label.resize(40, 20);
    label.show();
    ShowShortenedPath(&label, path);
    EXPECT_NE(label.text(), path);
    // The tooltip always holds the full path, shortened or not.
    EXPECT_EQ(label.toolTip(), path);
    label.resize(label.fontMetrics().horizontalAdvance(path) + 20, 20);
    // The resize reaches the label only through the event loop, after which its text is redrawn to
    // fit the new width.
    QCoreApplication::processEvents();
    EXPECT_EQ(label.text(), path);
    ShowShortenedPath(&label, QStringLiteral("/tmp"));
    EXPECT_EQ(label.text(), QStringLiteral("/tmp"));
    EXPECT_EQ(label.toolTip(), QStringLiteral("/tmp"));
}
