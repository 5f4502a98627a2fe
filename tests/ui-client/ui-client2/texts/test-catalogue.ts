<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>global</name>
    <message>
        <source>Disabled</source>
        <translation>Aus\nbis auf\tWeiteres</translation>
    </message>
    <message>
        <source>Proxy</source>
        <translation>Proxy-Server</translation>
    </message>
    <message>
        <source>Do you wish to switch to Hopwire? Even when on the go, your data to be protected as long as you&apos;re online.</source>
        <translation>Zu Hopwire wechseln?</translation>
    </message>
</context>
</TS>
