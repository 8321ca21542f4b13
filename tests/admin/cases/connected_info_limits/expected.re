
KAVRO\ Quillon\ Administration\ Tool\.
Administration\ shell\ for\ the\ message\ server,
built\ on\ the\ vexa\ client\ library\.

Version\ 4\.4\.1\ V2\ 2/21/2007

Connected\ to:\ $URL
Command:\ set\ server\ client_trace=enabled\ target=stderr\ user=bob
Server\ state\ changed\ but\ this\ command\ does\ not\ change\ configuration\ files
Command:\ info
\ Server:\ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ vexa\-testserver\ \(version:\ 8\.6\.0\ \(64\-bit\)\ V1\)
\ Process\ Id:\ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \d+
\ State:\ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ active
\ Backup\ Server:\ \ \ \ \ \ \ \ \ \ \ \ tcp://backup:7222
\ Topics:\ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ 0\ \(0\ dynamic,\ 0\ temporary\)
\ Queues:\ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ 1\ \(0\ dynamic,\ 1\ temporary\)
\ Connections:\ \ \ \ \ \ \ \ \ \ \ \ \ \ 1\ of\ 10\ maximum
\ Sessions:\ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ 1
\ Producers:\ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ 1
\ Consumers:\ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ 1
\ Durables:\ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ 0
\ Log\ File\ Size:\ \ \ \ \ \ \ \ \ \ \ \ 0\.0\ Kb\ out\ of\ 10MB
\ Pending\ Messages:\ \ \ \ \ \ \ \ \ 0
\ Pending\ Message\ Size:\ \ \ \ \ 0\.0\ Kb
\ Message\ Memory\ Usage:\ \ \ \ \ 0\.0\ Kb\ out\ of\ 1MB
\ Message\ Memory\ Pooled:\ \ \ \ 0\.0\ Kb
\ Synchronous\ Storage:\ \ \ \ \ \ 0\.0\ Kb
\ Asynchronous\ Storage:\ \ \ \ \ 0\.0\ Kb
\ Fsync\ for\ Sync\ Storage:\ \ \ disabled
 Inbound Message Rate:     \d+ +msgs/sec,  \d+\.\d (Kb|MB) +per second
 Outbound Message Rate:    \d+ +msgs/sec,  \d+\.\d (Kb|MB) +per second
\ Disk\ Read\ Rate:\ \ \ \ \ \ \ \ \ \ \ 0\.0\ Kb\ per\ second
\ Disk\ Write\ Rate:\ \ \ \ \ \ \ \ \ \ 0\.0\ Kb\ per\ second
\ Uptime:\ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \d+ seconds
\ Client\ Trace:\ \ \ \ \ \ \ \ \ \ \ \ \ enabled\ target=stderr\ user=bob
Command:\ set\ server\ client_trace=enabled\ connid=42
Server\ state\ changed\ but\ this\ command\ does\ not\ change\ configuration\ files
Command:\ show\ server
\ Server:\ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ vexa\-testserver\ \(version:\ 8\.6\.0\ \(64\-bit\)\ V1\)
\ Process\ Id:\ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \d+
\ State:\ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ active
\ Backup\ Server:\ \ \ \ \ \ \ \ \ \ \ \ tcp://backup:7222
\ Topics:\ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ 0\ \(0\ dynamic,\ 0\ temporary\)
\ Queues:\ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ 1\ \(0\ dynamic,\ 1\ temporary\)
\ Connections:\ \ \ \ \ \ \ \ \ \ \ \ \ \ 1\ of\ 10\ maximum
\ Sessions:\ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ 1
\ Producers:\ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ 1
\ Consumers:\ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ 1
\ Durables:\ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ 0
\ Log\ File\ Size:\ \ \ \ \ \ \ \ \ \ \ \ 0\.0\ Kb\ out\ of\ 10MB
\ Pending\ Messages:\ \ \ \ \ \ \ \ \ 0
\ Pending\ Message\ Size:\ \ \ \ \ 0\.0\ Kb
\ Message\ Memory\ Usage:\ \ \ \ \ 0\.0\ Kb\ out\ of\ 1MB
\ Message\ Memory\ Pooled:\ \ \ \ 0\.0\ Kb
\ Synchronous\ Storage:\ \ \ \ \ \ 0\.0\ Kb
\ Asynchronous\ Storage:\ \ \ \ \ 0\.0\ Kb
\ Fsync\ for\ Sync\ Storage:\ \ \ disabled
 Inbound Message Rate:     \d+ +msgs/sec,  \d+\.\d (Kb|MB) +per second
 Outbound Message Rate:    \d+ +msgs/sec,  \d+\.\d (Kb|MB) +per second
\ Disk\ Read\ Rate:\ \ \ \ \ \ \ \ \ \ \ 0\.0\ Kb\ per\ second
\ Disk\ Write\ Rate:\ \ \ \ \ \ \ \ \ \ 0\.0\ Kb\ per\ second
\ Uptime:\ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \ \d+ seconds
\ Client\ Trace:\ \ \ \ \ \ \ \ \ \ \ \ \ enabled\ target=stderr\ connid=42
