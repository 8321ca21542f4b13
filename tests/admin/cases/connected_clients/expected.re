
KAVRO Quillon Administration Tool\.
Administration shell for the message server,
built on the vexa client library\.

Version 4\.4\.1 V2 2/21/2007

Connected to: $URL
Command: show connections
L  ID  FSXT  S  Host +User   ClientID Sess     Uptime
C  1   ---A  \+  \S+ +admin              1 +\d\.\d{3}
Command: show connections full
L  Version   ID  FSXT  S  Host +IP address User   ClientID Sess Prod Cons TmpT TmpQ     Uptime
C  4\.4\.1 V2  1   ---A  \+  \S+ +127\.0\.0\.1  admin              1    1    1    0    1 +\d\.\d{3}
Command: show connections type=queue
No connections found
Command: show connections user=nobody
No connections found
Command: show connections TYPE=S counts
L  ID  FSXT  S  Host +User   ClientID Sess Prod Cons TmpT TmpQ     Uptime
C  1   ---A  \+  \S+ +admin              1    1    1    0    1 +\d\.\d{3}
Command: show consumers
                                         Msgs Sent          
 Id Conn User  T Queue               SAS Sent Size   Uptime 
  1    1 admin Q \$TMP\$\.TESTSRV\.1\.1\.1 \+N-    0    0 +\d\.\d{3} 
Command: show consumers full
                                                  Pre Msgs Sent          Last Last Total Total
 Id Conn Sess User  T Queue               SAS Pre Dlv Sent Size   Uptime Sent Ackd  Sent Acked
  1    1    1 admin Q \$TMP\$\.TESTSRV\.1\.1\.1 \+N-   5 +\d+    0    0 +\d\.\d{3} +\S+    - +\d+     0
Command: show consumers topic=t\.none
No consumers found
Command: show consumer 1
 Consumer:                  id=1, user queue receiver
 Connection:                id=1, started
 Session:                   id=1, acknowledgement: no acknowledge
 User name:                 "admin"
 Queue:                     \$TMP\$\.TESTSRV\.1\.1\.1
 Selector:                  <none>
 Destination prefetch:      5
 Prefetch delivered:        \d+
 Sent messages:             0
 Sent messages size:        0\.0 Kb
 Consumer uptime:           \d\.\d{3}
 Elapsed since last sent:   \d\.\d{3}
 Elapsed since last acked:  0\.000
 Total sent msgs:           \d+
 Total acknowledged msgs:   0
Command: show consumer 99
Consumer 99 not found
Command: delete connection 99
Connection not found
Command: delete connection 1
Error: Cannot delete the connection this request came on
