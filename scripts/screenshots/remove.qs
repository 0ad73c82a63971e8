// Walks the maintenance tool through the pages of a removal and has each one
// photographed a moment after it shows (scripts/screenshots.sh).
// The perform page may go by quickly: it is taken at once, the others once painted.
function shot(name, pause) {
    installer.executeDetached("/usr/bin/import", ["-pause", pause === undefined ? "1" : pause, "-window", "root",
        "-trim", "+repage", installer.environmentVariable("ORVO_SHOTS") + "/" + name + ".png"]);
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
Controller.prototype.PerformInstallationPageCallback = function() { shot("remove-3-perform", "0"); };
Controller.prototype.FinishedPageCallback = function() {
    shot("remove-4-finished");
    gui.clickButton(buttons.FinishButton, 2500);
};
