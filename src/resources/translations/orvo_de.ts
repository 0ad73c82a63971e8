<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>CommandLineParser</name>
    <message>
        <source>Displays version information.</source>
        <translation>Zeigt Versionsinformationen an.</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Incorrect arguments for %1</source>
        <translation>Falsche Argumente für %1</translation>
    </message>
    <message>
        <source>Invalid button value %1 </source>
        <translation>Ungültiger Schaltflächenwert %1 </translation>
    </message>
</context>
</TS>
