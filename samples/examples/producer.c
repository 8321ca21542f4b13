/* A producer: sends COUNT text messages to a queue.
 *
 *   producer URL QUEUE COUNT
 */
#include <stdio.h>
#include <stdlib.h>

#include <vexa/vexa.h>

#include "example_util.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: producer URL QUEUE COUNT\n");
        return 2;
    }
    const char* url = argv[1];
    int count = atoi(argv[3]);

    vexaErrorContext errors = 0;
    CHECK(vexaErrorContext_Create(&errors)); /* failure texts for this thread */

    vexaConnection connection = 0;
    vexaSession session = 0;
    vexaQueue queue = 0;
    vexaMsgProducer producer = 0;
    CHECK(vexaConnection_Create(&connection, url, NULL, "admin", NULL));
    CHECK(vexaConnection_CreateSession(connection, &session, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE));
    CHECK(vexaQueue_Create(&queue, argv[2]));
    CHECK(vexaSession_CreateProducer(session, &producer, queue));
    /* Persistent (the default): each send returns once the server has stored the message. */
    CHECK(vexaMsgProducer_SetDeliveryMode(producer, VEXA_PERSISTENT));

    for (int i = 1; i <= count; i++) {
        char text[64];
        snprintf(text, sizeof text, "message %d", i);
        vexaTextMsg message = NULL;
        CHECK(vexaTextMsg_Create(&message));
        CHECK(vexaTextMsg_SetText(message, text));
        CHECK(vexaMsg_SetIntProperty(message, "number", i));
        CHECK(vexaMsgProducer_Send(producer, message));
        printf("sent \"%s\"\n", text);
        CHECK(vexaMsg_Destroy(message)); /* still ours after the send */
    }

    CHECK(vexaConnection_Close(connection)); /* also closes the session and the producer */
    CHECK(vexaQueue_Destroy(queue));
    CHECK(vexaErrorContext_Close(errors));
    return 0;
}
