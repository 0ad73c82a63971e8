function Component()
{
}

Component.prototype.createOperations = function()
{
    component.createOperations();
    component.addOperation("CreateDesktopEntry",
        "@TargetDir@/orvo-sample.desktop",
        "Type=Application\nName=Orvo Sample\nExec=@TargetDir@/bin/orvo-sample\nTerminal=true");
}
