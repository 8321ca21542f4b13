/* Compiled as C: the public headers must stay plain C. */
#include <stdio.h>
#include <string.h>

#include "vexa/vexa.h"

int main(void) {
    vexa_status st = VEXA_OK;
    vexa_bool flag = VEXA_TRUE;
    if (strcmp(vexaStatus_GetText(st), "OK") != 0 || flag != VEXA_TRUE) {
        fprintf(stderr, "unexpected status text\n");
        return 1;
    }
    return 0;
}
