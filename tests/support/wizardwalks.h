#ifndef ORVO_TEST_WIZARDWALKS_H
#define ORVO_TEST_WIZARDWALKS_H

#include <QtCore/QByteArray>

// Control scripts that walk the wizard as a user who only clicks Next would. Each
// takes what its Controller does first (automatic answers, signal handlers).
namespace WizardWalk {

inline QByteArray controller(const QByteArray &body)
{
    return "\nfunction Controller() {" + (body.isEmpty() ? QByteArray() : "\n    " + body + "\n") + "}\n";
}

// The last pages: the licence accepted, then install and finish.
inline QByteArray finishing()
{
    return R"(Controller.prototype.LicenseAgreementPageCallback = function() {
    gui.findChild(gui.currentPageWidget(), "AcceptLicenseCheckBox").checked = true;
    gui.clickButton(buttons.NextButton);
}
Controller.prototype.ReadyForInstallationPageCallback = function() { gui.clickButton(buttons.CommitButton); }
Controller.prototype.FinishedPageCallback = function() { gui.clickButton(buttons.FinishButton); }
)";
}

// The pages after the target: every component, then finishing.
inline QByteArray afterTarget()
{
    return "Controller.prototype.ComponentSelectionPageCallback = function() { gui.clickButton(buttons.NextButton); }\n"
        + finishing();
}

// Every page with Next into the target the installer value TestTarget names.
inline QByteArray install(const QByteArray &controllerBody = {})
{
    return controller(controllerBody) + R"(Controller.prototype.IntroductionPageCallback = function() { gui.clickButton(buttons.NextButton); }
Controller.prototype.TargetDirectoryPageCallback = function() {
    gui.findChild(gui.currentPageWidget(), "TargetDirectoryLineEdit").text = installer.value("TestTarget");
    gui.clickButton(buttons.NextButton);
}
)" + afterTarget();
}

// As install, but a target the page refuses is printed ("Target refused: …") and the
// window closed. The page judges a new text once it has settled, then signals.
inline QByteArray judgedInstall(const QByteArray &controllerBody = {})
{
    return controller(controllerBody) + R"(Controller.prototype.IntroductionPageCallback = function() { gui.clickButton(buttons.NextButton); }
Controller.prototype.TargetDirectoryPageCallback = function() {
    var page = gui.currentPageWidget();
    var judged = false;
    page.completeChanged.connect(function() {
        if (judged)
            return;
        judged = true;
        var warning = gui.findChild(page, "WarningLabel").text;
        if (warning == "") {
            gui.clickButton(buttons.NextButton);
            return;
        }
        console.warn("Target refused: " + warning);
        gui.rejectWithoutPrompt();
    });
    gui.findChild(page, "TargetDirectoryLineEdit").text = installer.value("TestTarget");
}
)" + afterTarget();
}

// With --verbose the page that installs stays to show its details; the user closes
// the window there once the run has ended, which rejects it as the close button does.
inline QByteArray closedOnPerformPage()
{
    return R"(Controller.prototype.PerformInstallationPageCallback = function() {
    var page = gui.currentPageWidget();
    page.completeChanged.connect(function() { gui.reject(); });
}
)";
}

// The maintenance tool's walk: remove everything.
inline QByteArray removeAll(const QByteArray &controllerBody = {})
{
    return controller(controllerBody) + R"(Controller.prototype.IntroductionPageCallback = function() {
    gui.findChild(gui.currentPageWidget(), "UninstallerRadioButton").checked = true;
    gui.clickButton(buttons.NextButton);
}
Controller.prototype.ReadyForInstallationPageCallback = function() { gui.clickButton(buttons.CommitButton); }
Controller.prototype.FinishedPageCallback = function() { gui.clickButton(buttons.FinishButton); }
)";
}

// Another user's loop in base: "link" puts base/<name> in place as a link to the
// root-only folder and takes it away again, "moved" makes base/<name> as a folder of
// its own and moves it away. Arguments: base, name, mode, root-only folder.
inline QByteArray swapperLoop()
{
    return R"(
import os, sys
base, name, mode, rootonly = sys.argv[1:5]
new = os.path.join(base, name)
i = 0
while True:
    i += 1
    try:
        if mode == "link":
            os.symlink(rootonly, new)
            os.unlink(new)
        else:
            os.mkdir(new, 0o755)
            away = os.path.join(base, "moved-%d" % i)
            os.rename(new, away)
            os.rmdir(away)
    except OSError:
        pass
)";
}

} // namespace WizardWalk

#endif // ORVO_TEST_WIZARDWALKS_H
