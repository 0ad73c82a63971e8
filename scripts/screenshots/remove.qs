// Walks the maintenance tool through the pages of a removal and has each one
// photographed a moment after it shows (scripts/screenshots.sh).
function shot(name) {
    installer.executeDetached("/usr/bin/import", ["-pause", "1", "-window", "root", "-trim", "+repage",
        installer.environmentVariable("ORVO_SHOTS") + "/" + name + ".png"]);
}

function next(name) {
    shot(name);
    gui.clickButton(buttons.NextButton, 2500);
}

function Controller() {
    installer.uninstallationFinished.connect(function() {
        gui.clickButton(buttons.NextButton, 2500);
    });
}

Controller.prototype.IntroductionPageCallback = function() {
    gui.findChild(gui.currentPageWidget(), "UninstallerRadioButton").setChecked(true);
    next("remove-1-introduction");
};
Controller.prototype.ReadyForInstallationPageCallback = function() { next("remove-2-ready"); };
// The removal is over before its page is painted, and the wizard would go on at once:
// with its details shown the page stays until Next, which the handler above clicks.
Controller.prototype.PerformInstallationPageCallback = function() {
    gui.findChild(gui.currentPageWidget(), "DetailsButton").click();
    shot("remove-3-perform");
};
Controller.prototype.FinishedPageCallback = function() {
    shot("remove-4-finished");
    gui.clickButton(buttons.FinishButton, 2500);
};
