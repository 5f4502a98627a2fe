<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- English shows the table's own texts: a message here would put a second
     English wording beside the one the windows are built on. -->
<TS version="2.1" language="en_US">
<context>
    <name>global</name>
</context>
</TS>
