/* The README's example: connect, build a text message, close. Kept here so that
 * the example always compiles against the public headers. */
#include <stdio.h>

#include "vexa/vexa.h"

int main(int argc, char** argv) {
    const char* url = argc > 1 ? argv[1] : "tcp://localhost:7222";
    vexaErrorContext errors = 0;
    vexaErrorContext_Create(&errors);

    vexaConnection connection = 0;
    vexa_status status = vexaConnection_Create(&connection, url, NULL, "admin", NULL);
    if (status != VEXA_OK) {
        const char* text = NULL;
        vexaErrorContext_GetLastErrorString(errors, &text);
        fprintf(stderr, "connect failed: %s (%s)\n", vexaStatus_GetText(status), text ? text : "");
        return 1;
    }
    vexaConnection_Start(connection);

    vexaTextMsg message = NULL;
    vexaTextMsg_Create(&message);
    vexaTextMsg_SetText(message, "hello");
    vexaMsg_SetStringProperty(message, "origin", "readme");
    /* Sessions and producers that send it come with the library's next steps. */
    vexaMsg_Destroy(message);

    vexaConnection_Close(connection);
    vexaErrorContext_Close(errors);
    return 0;
}
