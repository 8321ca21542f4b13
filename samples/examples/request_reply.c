/* Request and reply through a temporary queue: a service listens on a queue
 * and answers each request to the request's reply-to destination with the
 * request's correlation ID; the client sends its requests with a temporary
 * queue as reply-to and waits for each answer.
 *
 *   request_reply URL SERVICE_QUEUE TEXT...
 */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <vexa/vexa.h>

#include "example_util.h"

struct Service {
    vexaSession session;
    vexaMsgProducer replier; /* a producer without a destination: each reply names its own */
};

/* The service: answers with the request's text in capitals. */
static void onRequest(vexaMsgConsumer consumer, vexaMsg request, void* closure) {
    struct Service* service = closure;
    const char* text = NULL;
    const char* correlation = NULL;
    vexaDestination replyTo = 0;
    (void)consumer;
    if (vexaTextMsg_GetText(request, &text) == VEXA_OK && vexaMsg_GetReplyTo(request, &replyTo) == VEXA_OK &&
        replyTo != 0) {
        char upper[256];
        size_t i = 0;
        for (; text != NULL && text[i] != '\0' && i + 1 < sizeof upper; i++) upper[i] = (char)toupper((unsigned char)text[i]);
        upper[i] = '\0';
        vexaTextMsg reply = NULL;
        if (vexaSession_CreateTextMessageEx(service->session, &reply, upper) == VEXA_OK) {
            if (vexaMsg_GetCorrelationID(request, &correlation) == VEXA_OK && correlation != NULL)
                vexaMsg_SetCorrelationID(reply, correlation);
            vexaMsgProducer_SendToDestination(service->replier, replyTo, reply);
            vexaMsg_Destroy(reply);
        }
    }
    vexaMsg_Destroy(request); /* the reply-to handle belongs to the request */
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: request_reply URL SERVICE_QUEUE TEXT...\n");
        return 2;
    }
    vexaErrorContext errors = 0;
    CHECK(vexaErrorContext_Create(&errors));

    vexaConnection connection = 0;
    vexaQueue serviceQueue = 0;
    CHECK(vexaConnection_Create(&connection, argv[1], NULL, "admin", NULL));
    CHECK(vexaQueue_Create(&serviceQueue, argv[2]));

    /* The service side. */
    struct Service service = {0, 0};
    vexaMsgConsumer requests = 0;
    CHECK(vexaConnection_CreateSession(connection, &service.session, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE));
    CHECK(vexaSession_CreateProducer(service.session, &service.replier, 0));
    CHECK(vexaSession_CreateConsumer(service.session, &requests, serviceQueue, NULL, VEXA_FALSE));
    CHECK(vexaMsgConsumer_SetMsgListener(requests, onRequest, &service));

    /* The client side: its replies come to a temporary queue of its own. */
    vexaSession client = 0;
    vexaTemporaryQueue replies = 0;
    vexaMsgProducer requester = 0;
    vexaMsgConsumer answers = 0;
    CHECK(vexaConnection_CreateSession(connection, &client, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE));
    CHECK(vexaSession_CreateTemporaryQueue(client, &replies));
    CHECK(vexaSession_CreateProducer(client, &requester, serviceQueue));
    CHECK(vexaSession_CreateConsumer(client, &answers, replies, NULL, VEXA_FALSE));
    CHECK(vexaConnection_Start(connection));

    for (int i = 3; i < argc; i++) {
        char correlation[32];
        snprintf(correlation, sizeof correlation, "request-%d", i - 2);
        vexaTextMsg request = NULL;
        CHECK(vexaSession_CreateTextMessageEx(client, &request, argv[i]));
        CHECK(vexaMsg_SetReplyTo(request, replies));
        CHECK(vexaMsg_SetCorrelationID(request, correlation));
        CHECK(vexaMsgProducer_SendEx(requester, request, VEXA_NON_PERSISTENT, 4, 0));
        CHECK(vexaMsg_Destroy(request));

        vexaMsg reply = NULL;
        vexa_status status = vexaMsgConsumer_ReceiveTimeout(answers, &reply, 30000);
        if (status == VEXA_TIMEOUT) {
            printf("no reply to \"%s\"\n", argv[i]);
            return 1;
        }
        CHECK(status);
        const char* text = NULL;
        const char* got = NULL;
        CHECK(vexaTextMsg_GetText(reply, &text));
        CHECK(vexaMsg_GetCorrelationID(reply, &got));
        printf("%s: \"%s\" -> \"%s\"%s\n", correlation, argv[i], text,
               got != NULL && strcmp(got, correlation) == 0 ? "" : " (wrong correlation ID)");
        CHECK(vexaMsg_Destroy(reply));
    }

    CHECK(vexaMsgConsumer_Close(answers)); /* a temporary queue with consumers cannot be deleted */
    CHECK(vexaSession_DeleteTemporaryQueue(client, replies));
    CHECK(vexaConnection_Close(connection));
    CHECK(vexaQueue_Destroy(serviceQueue));
    CHECK(vexaErrorContext_Close(errors));
    return 0;
}
