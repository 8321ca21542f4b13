/* A queue browser: shows the messages waiting on a queue, in order, without
 * taking them; a consumer then still finds them all.
 *
 *   browser URL QUEUE TEXT...
 */
#include <stdio.h>

#include <vexa/vexa.h>

#include "example_util.h"

int main(int argc, char** argv) {
    /* At least one TEXT is required, since the program sends those messages and then browses them. */
    if (argc < 4) {
        fprintf(stderr, "usage: browser URL QUEUE TEXT...\n");
        return 2;
    }
    vexaErrorContext errors = 0;
    CHECK(vexaErrorContext_Create(&errors));

    vexaConnection connection = 0;
    vexaSession session = 0;
    vexaQueue queue = 0;
    vexaMsgProducer producer = 0;
    CHECK(vexaConnection_Create(&connection, argv[1], NULL, "admin", NULL));
    CHECK(vexaConnection_CreateSession(connection, &session, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE));
    CHECK(vexaQueue_Create(&queue, argv[2]));
    CHECK(vexaSession_CreateProducer(session, &producer, queue));
    /* Each TEXT argument becomes one message, sent before the connection starts and before any
       browser exists. */
    for (int i = 3; i < argc; i++) {
        vexaTextMsg message = NULL;
        CHECK(vexaSession_CreateTextMessageEx(session, &message, argv[i]));
        CHECK(vexaMsgProducer_Send(producer, message));
        CHECK(vexaMsg_Destroy(message));
    }
    CHECK(vexaConnection_Start(connection));

    vexaQueueBrowser browser = 0;
    CHECK(vexaSession_CreateBrowser(session, &browser, queue, NULL));
    int shown = 0;
    for (;;) {
        vexa_bool more = VEXA_FALSE;
        /* The loop ends when the browser reports no more elements or GetNext returns
           VEXA_NOT_FOUND; any other failure exits through CHECK. */
        CHECK(vexaQueueBrowser_HasMoreElements(browser, &more));
        if (!more) break;
        vexaMsg message = NULL;
        vexa_status status = vexaQueueBrowser_GetNext(browser, &message);
        if (status == VEXA_NOT_FOUND) break;
        CHECK(status);
        const char* text = NULL;
        CHECK(vexaTextMsg_GetText(message, &text));
        printf("browsed \"%s\"\n", text);
        CHECK(vexaMsg_Destroy(message)); /* a copy: the message stays on the queue */
        shown++;
    }
    CHECK(vexaQueueBrowser_Close(browser));
    printf("%d messages browsed\n", shown);

    vexaMsgConsumer consumer = 0;
    CHECK(vexaSession_CreateConsumer(session, &consumer, queue, NULL, VEXA_FALSE));
    int taken = 0;
    /* The consumer asks for as many messages as were sent, each with a 30 second time-out, and
       stops at the first receive that does not return VEXA_OK, so taken counts the messages that
       browsing left on the queue. */
    for (int i = 3; i < argc; i++) {
        vexaMsg message = NULL;
        if (vexaMsgConsumer_ReceiveTimeout(consumer, &message, 30000) != VEXA_OK) break;
        CHECK(vexaMsg_Destroy(message));
        taken++;
    }
    printf("%d messages still there for a consumer\n", taken);

    CHECK(vexaConnection_Close(connection));
    /* The queue handle is destroyed only after the connection that used it is closed. */
    CHECK(vexaQueue_Destroy(queue));
    CHECK(vexaErrorContext_Close(errors));
    return 0;
}
