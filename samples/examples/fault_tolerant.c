/* A fault-tolerant URL list: "URL1,URL2,..." names servers that stand in for
 * one another. A connection takes the first that answers, and when it loses
 * its link later it moves to the next one by itself; the exception listener
 * hears of a switch when asked to (vexa_setExceptionOnFTSwitch) and of a loss
 * for good.
 *
 *   fault_tolerant URL1,URL2[,...]
 */
#include <stdio.h>
#include <stdlib.h>

#include <vexa/vexa.h>

#include "example_util.h"

/* Runs on the connection's reader thread. */
static void onException(vexaConnection connection, vexa_status status, void* closure) {
    (void)connection;
    (void)closure;
    fprintf(stderr, "connection event: %s\n", vexaStatus_GetText(status));
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fault_tolerant URL1,URL2[,...]\n");
        return 2;
    }
    vexaErrorContext errors = 0;
    CHECK(vexaErrorContext_Create(&errors));
    CHECK(vexa_setExceptionOnFTSwitch(VEXA_TRUE));

    vexaConnectionFactory factory = vexaConnectionFactory_Create();
    if (factory == 0) {
        fprintf(stderr, "cannot make a connection factory\n");
        return 1;
    }
    CHECK(vexaConnectionFactory_SetServerURL(factory, argv[1]));
    /* Each server gets two tries, a quarter of a second apart; reconnecting
     * after a loss makes up to five rounds. */
    CHECK(vexaConnectionFactory_SetConnectAttemptCount(factory, 2));
    CHECK(vexaConnectionFactory_SetConnectAttemptDelay(factory, 250));
    CHECK(vexaConnectionFactory_SetReconnectAttemptCount(factory, 5));

    vexaConnection connection = 0;
    CHECK(vexaConnectionFactory_CreateConnection(factory, &connection, "admin", NULL));
    CHECK(vexaConnectionFactory_Destroy(factory)); /* the connection does not need it */
    CHECK(vexaConnection_SetExceptionListener(connection, onException, NULL));

    char* active = NULL;
    CHECK(vexaConnection_GetActiveURL(connection, &active));
    printf("connected to %s\n", active);
    free(active);

    vexaSession session = 0;
    vexaQueue queue = 0;
    vexaMsgProducer producer = 0;
    vexaMsgConsumer consumer = 0;
    vexaTextMsg message = NULL;
    CHECK(vexaConnection_CreateSession(connection, &session, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE));
    CHECK(vexaQueue_Create(&queue, "ft.example"));
    CHECK(vexaSession_CreateProducer(session, &producer, queue));
    CHECK(vexaSession_CreateConsumer(session, &consumer, queue, NULL, VEXA_FALSE));
    CHECK(vexaConnection_Start(connection));
    CHECK(vexaSession_CreateTextMessageEx(session, &message, "still here"));
    CHECK(vexaMsgProducer_Send(producer, message));
    CHECK(vexaMsg_Destroy(message));
    CHECK(vexaMsgConsumer_ReceiveTimeout(consumer, &message, 30000));
    const char* text = NULL;
    CHECK(vexaTextMsg_GetText(message, &text));
    printf("received \"%s\"\n", text);
    CHECK(vexaMsg_Destroy(message));

    CHECK(vexaConnection_Close(connection));
    CHECK(vexaQueue_Destroy(queue));
    CHECK(vexaErrorContext_Close(errors));
    return 0;
}
