/* A consumer with a listener: the session's dispatcher thread hands each
 * message to a callback. The program sends COUNT messages to the queue itself
 * (from a second session) and waits until the listener has seen them all.
 *
 *   listener URL QUEUE COUNT
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <vexa/vexa.h>

#include "example_util.h"

struct Progress {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    int received;
};

/* Runs on the session's dispatcher thread; owns the message it is given. */
static void onMessage(vexaMsgConsumer consumer, vexaMsg message, void* closure) {
    struct Progress* progress = closure;
    const char* text = NULL;
    (void)consumer;
    if (vexaTextMsg_GetText(message, &text) == VEXA_OK) printf("listener got \"%s\"\n", text);
    fflush(stdout);
    vexaMsg_Destroy(message);
    pthread_mutex_lock(&progress->mutex);
    progress->received++;
    pthread_cond_signal(&progress->changed);
    pthread_mutex_unlock(&progress->mutex);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: listener URL QUEUE COUNT\n");
        return 2;
    }
    int count = atoi(argv[3]);
    struct Progress progress = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0};

    vexaErrorContext errors = 0;
    CHECK(vexaErrorContext_Create(&errors));

    vexaConnection connection = 0;
    vexaSession listening = 0, sending = 0;
    vexaQueue queue = 0;
    vexaMsgConsumer consumer = 0;
    vexaMsgProducer producer = 0;
    CHECK(vexaConnection_Create(&connection, argv[1], NULL, "admin", NULL));
    CHECK(vexaQueue_Create(&queue, argv[2]));
    /* The listener's session belongs to its dispatcher thread; send from another one. */
    CHECK(vexaConnection_CreateSession(connection, &listening, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE));
    CHECK(vexaConnection_CreateSession(connection, &sending, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE));
    CHECK(vexaSession_CreateConsumer(listening, &consumer, queue, NULL, VEXA_FALSE));
    CHECK(vexaMsgConsumer_SetMsgListener(consumer, onMessage, &progress));
    CHECK(vexaSession_CreateProducer(sending, &producer, queue));
    CHECK(vexaConnection_Start(connection));

    for (int i = 1; i <= count; i++) {
        char text[64];
        snprintf(text, sizeof text, "event %d", i);
        vexaTextMsg message = NULL;
        CHECK(vexaTextMsg_Create(&message));
        CHECK(vexaTextMsg_SetText(message, text));
        CHECK(vexaMsgProducer_Send(producer, message));
        CHECK(vexaMsg_Destroy(message));
    }

    /* Wait for the listener, with a generous bound. */
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 60;
    pthread_mutex_lock(&progress.mutex);
    while (progress.received < count &&
           pthread_cond_timedwait(&progress.changed, &progress.mutex, &deadline) == 0) {
    }
    int received = progress.received;
    pthread_mutex_unlock(&progress.mutex);
    printf("the listener received %d of %d messages\n", received, count);

    /* Close waits for a listener that is still running. */
    CHECK(vexaConnection_Close(connection));
    CHECK(vexaQueue_Destroy(queue));
    CHECK(vexaErrorContext_Close(errors));
    return received == count ? 0 : 1;
}
