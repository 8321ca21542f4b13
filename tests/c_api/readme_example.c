/*
 * Connects to the server at the URL from the first argument, or a default, sends one text message
 * with a string property to the queue "readme" and reads it back through a consumer on the same
 * session. The exit code is 0 only when both the send and the receive return VEXA_OK.
 */
#include <stdio.h>
#include <vexa/vexa.h>

int main(int argc, char** argv) {
    const char* url = argc > 1 ? argv[1] : "tcp://localhost:7222";
    vexaErrorContext errors = 0;
    vexaErrorContext_Create(&errors);            /* failure texts for this thread */

    vexaConnection connection = 0;
    /* Connects as "admin" with no password. On failure the thread's error context may add a detail
       text, and a null text prints as empty. */
    vexa_status status = vexaConnection_Create(&connection, url, NULL, "admin", NULL);
    if (status != VEXA_OK) {
        const char* text = NULL;
        vexaErrorContext_GetLastErrorString(errors, &text);
        fprintf(stderr, "connect failed: %s (%s)\n", vexaStatus_GetText(status), text ? text : "");
        return 1;
    }
    vexaSession session = 0;
    vexaQueue queue = 0;
    vexaMsgProducer producer = 0;
    vexaMsgConsumer consumer = 0;
    vexaConnection_CreateSession(connection, &session, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE);
    vexaQueue_Create(&queue, "readme");
    vexaSession_CreateProducer(session, &producer, queue);
    vexaSession_CreateConsumer(session, &consumer, queue, NULL, VEXA_FALSE);
    vexaConnection_Start(connection);            /* nothing is delivered before the start */

    vexaTextMsg message = NULL;
    vexaTextMsg_Create(&message);
    vexaTextMsg_SetText(message, "hello");
    vexaMsg_SetStringProperty(message, "origin", "readme");
    status = vexaMsgProducer_Send(producer, message);
    vexaMsg_Destroy(message);                    /* a send leaves the message to us */

    vexaMsg received = NULL;
    /* The receive runs only after a successful send, so status ends up holding the first failure.
       The receive waits up to 5000 ms. */
    if (status == VEXA_OK)
        status = vexaMsgConsumer_ReceiveTimeout(consumer, &received, 5000);
    if (status == VEXA_OK) {
        const char* text = NULL;
        vexaTextMsg_GetText(received, &text);
        printf("received: %s\n", text);
        vexaMsg_Destroy(received);               /* and so does a receive */
    } else {
        fprintf(stderr, "round trip failed: %s\n", vexaStatus_GetText(status));
    }

    vexaConnection_Close(connection);            /* closes the session, producer and consumer */
    vexaQueue_Destroy(queue);
    vexaErrorContext_Close(errors);
    return status == VEXA_OK ? 0 : 1;
}
