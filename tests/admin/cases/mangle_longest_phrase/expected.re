
KAVRO Quillon Administration Tool\.
.*
.*

Version 4\.4\.1 V2 2/21/2007

\$man\$[A-Za-z0-9+-]{347}
