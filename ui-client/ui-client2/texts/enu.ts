<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>global</name>
    <message>
        <source>No data </source>
        <translation>No data</translation>
    </message>
    <message>
        <source>File added: </source>
        <translation>File added:</translation>
    </message>
    <message>
        <source>%1 cannot be synced because it is in use, or acccess is denied.</source>
        <translation>%1 cannot be synced because it is in use, or access is denied.</translation>
    </message>
    <message>
        <source>Your user quota limit reached.</source>
        <translation>Your user quota limit has been reached.</translation>
    </message>
</context>
</TS>
