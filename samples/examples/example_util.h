/* What every example does on a failure: say which call failed, its status and
 * the error context's explanation, and end the program. */
#ifndef VEXA_EXAMPLE_UTIL_H
#define VEXA_EXAMPLE_UTIL_H

#include <stdio.h>
#include <stdlib.h>

#include <vexa/vexa.h>

/* Runs a library call; on failure prints why and exits with status 1. */
#define CHECK(call)                                                                         \
    do {                                                                                    \
        vexa_status check_status_ = (call);                                                 \
        if (check_status_ != VEXA_OK) {                                                     \
            const char* check_text_ = NULL;                                                 \
            vexaErrorContext_GetLastErrorString(0, &check_text_);                           \
            fprintf(stderr, "%s failed: %s (%s)\n", #call, vexaStatus_GetText(check_status_), \
                    check_text_ != NULL ? check_text_ : "");                                \
            exit(1);                                                                        \
        }                                                                                   \
    } while (0)

#endif
