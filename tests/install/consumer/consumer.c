/* A program built outside the project's tree against an installed libvex: it
 * sends one text message to a queue and receives it back. */
#include <stdio.h>
#include <string.h>

#include <vexa/vexa.h>

/* Reports which step failed, with the library's text for the status and the last error string
   (empty when none is set), and returns 1 so that main can hand it back as the exit status. */
static int failed(const char* what, vexa_status status) {
    const char* text = NULL;
    vexaErrorContext_GetLastErrorString(0, &text);
    fprintf(stderr, "%s: %s (%s)\n", what, vexaStatus_GetText(status), text ? text : "");
    return 1;
}

int main(int argc, char** argv) {
    const char* url = argc > 1 ? argv[1] : "tcp://localhost:7222";
    const char* body = argc > 2 ? argv[2] : "hello";
    vexaConnection connection = 0;
    vexaSession session = 0;
    vexaQueue queue = 0;
    vexaMsgProducer producer = 0;
    vexaMsgConsumer consumer = 0;
    vexaTextMsg message = NULL;
    vexaMsg received = NULL;
    const char* text = NULL;
    vexa_status status;

    if ((status = vexaConnection_Create(&connection, url, NULL, "admin", NULL)) != VEXA_OK)
        return failed("connect", status);
    /* Each assignment inside the condition keeps its call's status, so the chain stops at the
       first nonzero status and the message reports that call. */
    if ((status = vexaConnection_CreateSession(connection, &session, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE)) ||
        (status = vexaQueue_Create(&queue, "installed.check")) ||
        (status = vexaSession_CreateProducer(session, &producer, queue)) ||
        (status = vexaSession_CreateConsumer(session, &consumer, queue, NULL, VEXA_FALSE)) ||
        (status = vexaConnection_Start(connection)))
        return failed("set up", status);

    if ((status = vexaTextMsg_Create(&message)) || (status = vexaTextMsg_SetText(message, body)) ||
        (status = vexaMsgProducer_Send(producer, message)))
        return failed("send", status);
    vexaMsg_Destroy(message);

    if ((status = vexaMsgConsumer_ReceiveTimeout(consumer, &received, 30000)) != VEXA_OK)
        return failed("receive", status);
    vexaTextMsg_GetText(received, &text);
    /* Printing the version macros from the header next to vexa_Version from the library shows
       whether the installed header and the linked library agree. */
    printf("received \"%s\" with libvex %s (major %d), reporting version %s\n", text, VEXA_VERSION_STRING,
           VEXA_VERSION_MAJOR, vexa_Version());
    vexaMsg_Destroy(received);

    vexaConnection_Close(connection);
    vexaQueue_Destroy(queue);
    vexa_Close();
    return 0;
}
