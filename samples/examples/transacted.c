/* A transacted session: sends and receives count only when committed. Two
 * sends are rolled back and one is committed; the committed message is then
 * received in a transaction that is rolled back (so it comes again, marked
 * redelivered) and finally committed.
 *
 *   transacted URL QUEUE
 */
#include <stdio.h>

#include <vexa/vexa.h>

#include "example_util.h"

static void send(vexaSession session, vexaMsgProducer producer, const char* text) {
    vexaTextMsg message = NULL;
    CHECK(vexaSession_CreateTextMessageEx(session, &message, text));
    CHECK(vexaMsgProducer_Send(producer, message));
    CHECK(vexaMsg_Destroy(message));
}

static void receive(vexaMsgConsumer consumer, const char* when) {
    vexaMsg message = NULL;
    vexa_status status = vexaMsgConsumer_ReceiveTimeout(consumer, &message, 30000);
    if (status == VEXA_TIMEOUT) {
        printf("%s: nothing\n", when);
        return;
    }
    CHECK(status);
    const char* text = NULL;
    vexa_bool redelivered = VEXA_FALSE;
    CHECK(vexaTextMsg_GetText(message, &text));
    CHECK(vexaMsg_GetRedelivered(message, &redelivered));
    printf("%s: \"%s\"%s\n", when, text, redelivered ? " (redelivered)" : "");
    CHECK(vexaMsg_Destroy(message));
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: transacted URL QUEUE\n");
        return 2;
    }
    vexaErrorContext errors = 0;
    CHECK(vexaErrorContext_Create(&errors));

    vexaConnection connection = 0;
    vexaSession session = 0;
    vexaQueue queue = 0;
    vexaMsgProducer producer = 0;
    vexaMsgConsumer consumer = 0;
    CHECK(vexaConnection_Create(&connection, argv[1], NULL, "admin", NULL));
    /* The acknowledge mode is ignored for a transacted session. */
    CHECK(vexaConnection_CreateSession(connection, &session, VEXA_TRUE, 0));
    CHECK(vexaQueue_Create(&queue, argv[2]));
    CHECK(vexaSession_CreateProducer(session, &producer, queue));
    CHECK(vexaSession_CreateConsumer(session, &consumer, queue, NULL, VEXA_FALSE));
    CHECK(vexaConnection_Start(connection));

    send(session, producer, "dropped 1");
    send(session, producer, "dropped 2");
    CHECK(vexaSession_Rollback(session));
    printf("two sends rolled back\n");
    send(session, producer, "kept");
    CHECK(vexaSession_Commit(session));
    printf("one send committed\n");

    receive(consumer, "received");
    CHECK(vexaSession_Rollback(session));
    printf("receive rolled back\n");
    receive(consumer, "received again");
    CHECK(vexaSession_Commit(session));
    printf("receive committed\n");

    CHECK(vexaConnection_Close(connection));
    CHECK(vexaQueue_Destroy(queue));
    CHECK(vexaErrorContext_Close(errors));
    return 0;
}
