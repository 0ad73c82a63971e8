// Walks the installer through every page and has each one photographed a
// moment after it shows (scripts/screenshots.sh).
function shot(name) {
    installer.executeDetached("/usr/bin/import", ["-pause", "1", "-window", "root", "-trim", "+repage",
        installer.environmentVariable("ORVO_SHOTS") + "/" + name + ".png"]);
}

function next(name) {
    shot(name);
    gui.clickButton(buttons.NextButton, 2500);
}

function Controller() {
    installer.installationFinished.connect(function() {
        gui.clickButton(buttons.NextButton, 2500);
    });
}

Controller.prototype.IntroductionPageCallback = function() { next("install-1-introduction"); };
Controller.prototype.TargetDirectoryPageCallback = function() { next("install-2-target-directory"); };
Controller.prototype.ComponentSelectionPageCallback = function() {
    gui.currentPageWidget().selectAll();
    next("install-3-component-selection");
};
Controller.prototype.LicenseAgreementPageCallback = function() {
    gui.currentPageWidget().AcceptLicenseCheckBox.setChecked(true);
    next("install-4-license");
};
Controller.prototype.ReadyForInstallationPageCallback = function() { next("install-5-ready"); };
// The run may be over before its page is painted, and the wizard would go on at once:
// with its details shown the page stays until Next, which the handler above clicks.
Controller.prototype.PerformInstallationPageCallback = function() {
    gui.findChild(gui.currentPageWidget(), "DetailsButton").click();
    shot("install-6-perform");
};
Controller.prototype.FinishedPageCallback = function() {
    shot("install-7-finished");
    gui.clickButton(buttons.FinishButton, 2500);
};
