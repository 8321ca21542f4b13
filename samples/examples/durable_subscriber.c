/* A durable subscriber: the server keeps a topic's messages for a named
 * subscription while its subscriber is away, and hands them over when it comes
 * back. A durable subscription belongs to a connection's client ID.
 *
 *   durable_subscriber URL TOPIC
 */
#include <stdio.h>

#include <vexa/vexa.h>

#include "example_util.h"

static void publish(vexaSession session, vexaTopic topic, const char* text) {
    vexaMsgProducer publisher = 0;
    vexaTextMsg message = NULL;
    CHECK(vexaSession_CreateProducer(session, &publisher, topic));
    CHECK(vexaSession_CreateTextMessageEx(session, &message, text));
    CHECK(vexaMsgProducer_Send(publisher, message));
    CHECK(vexaMsg_Destroy(message));
    CHECK(vexaMsgProducer_Close(publisher));
    printf("published \"%s\"\n", text);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: durable_subscriber URL TOPIC\n");
        return 2;
    }
    vexaErrorContext errors = 0;
    CHECK(vexaErrorContext_Create(&errors));

    vexaConnection connection = 0;
    vexaSession session = 0;
    vexaTopic topic = 0;
    vexaTopicSubscriber subscriber = 0;
    CHECK(vexaConnection_Create(&connection, argv[1], "durable-example", "admin", NULL));
    CHECK(vexaConnection_CreateSession(connection, &session, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE));
    CHECK(vexaTopic_Create(&topic, argv[2]));
    CHECK(vexaConnection_Start(connection));

    CHECK(vexaSession_CreateDurableSubscriber(session, &subscriber, topic, "news-reader", NULL, VEXA_FALSE));
    printf("subscribed as \"news-reader\"\n");
    CHECK(vexaMsgConsumer_Close(subscriber)); /* away: the subscription stays at the server */
    printf("subscriber closed\n");

    publish(session, topic, "first while away");
    publish(session, topic, "second while away");

    CHECK(vexaSession_CreateDurableSubscriber(session, &subscriber, topic, "news-reader", NULL, VEXA_FALSE));
    printf("subscriber back\n");
    for (int i = 0; i < 2; i++) {
        vexaMsg message = NULL;
        CHECK(vexaMsgConsumer_ReceiveTimeout(subscriber, &message, 30000));
        const char* text = NULL;
        CHECK(vexaTextMsg_GetText(message, &text));
        printf("kept for the subscriber: \"%s\"\n", text);
        CHECK(vexaMsg_Destroy(message));
    }

    CHECK(vexaMsgConsumer_Close(subscriber));
    CHECK(vexaSession_Unsubscribe(session, "news-reader")); /* ends the subscription */
    printf("unsubscribed\n");
    CHECK(vexaConnection_Close(connection));
    CHECK(vexaTopic_Destroy(topic));
    CHECK(vexaErrorContext_Close(errors));
    return 0;
}
