/* vexaQueueSender: sends each of its text arguments as a text message to a
 * queue. It also shows how an application drives the library: factory,
 * connection, session, sender, message, send, clean-up, and the SSL options
 * the samples share. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vexa/vexa.h"

static const char* serverUrl = NULL;
static const char* userName = NULL;
static const char* password = NULL;
static const char* queueName = "queue.sample";
static int quiteOption = 0;
/* Points into argv at the first message text; datac counts the entries from there to the end of
   argv, so it also counts any null entries that setSSLParams left behind after the texts. */
static char** data = NULL;
static int datac = 0;
/* Created at the start of parseArgs and kept only when the server URL starts with "ssl"; otherwise
   parseArgs destroys it and resets it to 0, which is what makes run skip every SSL step. */
static vexaSSLParams sslParams = 0;
/* A heap copy made by takeSecret, or null when no -ssl_password was given; run hands it to the
   factory even when it is null. */
static const char* pk_password = NULL;
/* Whether any -ssl_trusted file was accepted; run uses it only to print the warning about an
   unverified server. */
static int sslTrusted = 0;

/* Handles that run fills in this order: factory, connection, queue, session, sender. */
static vexaConnectionFactory factory = 0;
static vexaQueueConnection queueConnection = 0;
static vexaQueueSession queueSession = 0;
static vexaQueueSender queueSender = 0;
static vexaQueue queue = 0;

/* Exits with status 0 after printing, so no call to it returns; parseArgs and run also use it to
   stop on bad input. */
static void usage(void) {
    printf("\nUsage: vexaQueueSender [options] [ssl options]\n");
    printf("                           <message-text-1>\n");
    printf("                           [<message-text-2>] ...\n");
    printf("\n");
    printf("   where options are:\n");
    printf("\n");
    printf("   -server   <server URL>  - VEX server URL, default is local server\n");
    printf("   -user     <user name>   - user name, default is null\n");
    printf("   -password <password>    - password, default is null\n");
    printf("   -queue    <queue-name>  - queue name, default is \"queue.sample\"\n");
    printf("   -quite    <optional>    - turn off stdout\n");
    printf("   -help-ssl               - help on ssl parameters\n");
    exit(0);
}

/* Exits with status 0 like usage, so every failed SSL option below ends the program here. */
static void sslUsage(void) {
    printf("\n");
    printf("   where ssl options are:\n");
    printf("\n");
    printf("   -ssl_trusted\n");
    printf("   -ssl_issuer\n");
    printf("   -ssl_identity\n");
    printf("   -ssl_key\n");
    printf("   -ssl_password\n");
    printf("   -ssl_hostname\n");
    printf("   -ssl_custom\n");
    printf("   -ssl_noverifyhost\n");
    printf("   -ssl_noverifyhostname\n");
    printf("   -ssl_trace\n");
    printf("   -ssl_debug_trace\n");
    exit(0);
}

/* Prints the message and the library's text for the status, with a fallback when the library has
   none, then exits with status 1. */
static void fail(const char* message, vexa_status status) {
    const char* text = vexaStatus_GetText(status);
    printf("ERROR: %s\n", message);
    printf("\tSTATUS: %d %s\n", (int)status, text != NULL ? text : "(Undefined Error)");
    exit(1);
}

/* Accepts every server; shows what it was asked. */
static vexa_status _verifyHostName(const char* connectedHostName, const char* expectedHostName,
                                   const char* certificateName, void* closure) {
    (void)closure;
    /* Each null name is printed as "(null)" because passing a null pointer to %s is not defined by
       C. */
    fprintf(stderr, "CUSTOM VERIFIER:\n    connected: [%s]\n    expected:  [%s]\n    certCN:    [%s]\n",
            connectedHostName != NULL ? connectedHostName : "(null)",
            expectedHostName != NULL ? expectedHostName : "(null)",
            certificateName != NULL ? certificateName : "(null)");
    /* VEXA_OK accepts the connection whatever names were printed. */
    return VEXA_OK;
}

/* A copy of a secret argument; the argument itself is overwritten, so that the
 * secret does not stay readable in the process's command line (/proc/PID/cmdline). */
static const char* takeSecret(char* argument) {
    /* strlen leaves out the terminator, so the copy takes length + 1 bytes to include it. */
    size_t length = strlen(argument);
    char* copy = malloc(length + 1);
    if (copy == NULL) {
        fprintf(stderr, "Error: out of memory\n");
        exit(1);
    }
    memcpy(copy, argument, length + 1);
    /* Only the visible bytes are zeroed and the terminator stays, so the argument becomes an empty
       string: "abc" turns into four zero bytes. */
    memset(argument, 0, length);
    return copy;
}

/* The value of the option at argv[i]; an option that stands last ends in the SSL usage. */
static const char* sslValue(int argc, char** argv, int i) {
    /* A missing next entry, or one that was already nulled, counts as no value and ends in the SSL
       usage. */
    if (i + 1 >= argc || argv[i + 1] == NULL) sslUsage();
    return argv[i + 1];
}

/* Takes the SSL options out of the argument vector (their entries become null). */
static void setSSLParams(int argc, char** argv) {
    /* Runs before the general loop in parseArgs, so that loop meets each SSL option and its value
       as a null entry and skips it. */
    int i;
    int trusted = 0;
    for (i = 1; i < argc; i++) {
        const char* a = argv[i];
        const char* value = NULL;
        /* Stays 1 for every recognised SSL option; only the final else clears it. */
        int taken = 1;
        if (a == NULL) continue;
        if (strcmp(a, "-ssl_trusted") == 0) {
            value = sslValue(argc, argv, i);
            /* A failure prints the rejected value and exits through sslUsage; trusted is set only
               after the file was accepted. */
            if (vexaSSLParams_AddTrustedCertFile(sslParams, value, 0) != VEXA_OK) {
                fprintf(stderr, "Error: invalid trusted parameter '%s'\n", value);
                sslUsage();
            }
            trusted = 1;
        } else if (strcmp(a, "-ssl_issuer") == 0) {
            value = sslValue(argc, argv, i);
            if (vexaSSLParams_AddIssuerCertFile(sslParams, value, 0) != VEXA_OK) {
                fprintf(stderr, "Error: invalid issuer parameter '%s'\n", value);
                sslUsage();
            }
        } else if (strcmp(a, "-ssl_identity") == 0) {
            value = sslValue(argc, argv, i);
            if (vexaSSLParams_SetIdentityFile(sslParams, value, 0) != VEXA_OK) {
                fprintf(stderr, "Error: invalid identity parameter '%s'\n", value);
                sslUsage();
            }
        } else if (strcmp(a, "-ssl_key") == 0) {
            value = sslValue(argc, argv, i);
            if (vexaSSLParams_SetPrivateKeyFile(sslParams, value, 0) != VEXA_OK) {
                fprintf(stderr, "Error: invalid private key parameter '%s'\n", value);
                sslUsage();
            }
        } else if (strcmp(a, "-ssl_hostname") == 0) {
            value = sslValue(argc, argv, i);
            if (vexaSSLParams_SetExpectedHostName(sslParams, value) != VEXA_OK) sslUsage();
        } else if (strcmp(a, "-ssl_password") == 0) {
            value = sslValue(argc, argv, i);
            /* value is set here only so that the value's entry gets nulled below; takeSecret has
               already zeroed the original bytes. */
            pk_password = takeSecret(argv[i + 1]);
        } else if (strcmp(a, "-ssl_custom") == 0) {
            /* The closure is null because _verifyHostName ignores it. */
            if (vexaSSLParams_SetHostNameVerifier(sslParams, _verifyHostName, NULL) != VEXA_OK) sslUsage();
        } else if (strcmp(a, "-ssl_noverifyhost") == 0) {
            if (vexaSSLParams_SetVerifyHost(sslParams, VEXA_FALSE) != VEXA_OK) sslUsage();
        } else if (strcmp(a, "-ssl_noverifyhostname") == 0) {
            if (vexaSSLParams_SetVerifyHostName(sslParams, VEXA_FALSE) != VEXA_OK) sslUsage();
        } else if (strcmp(a, "-ssl_trace") == 0) {
            /* The two trace options call the library directly and do not touch sslParams. */
            if (vexaSSL_SetTrace(VEXA_TRUE) != VEXA_OK) sslUsage();
        } else if (strcmp(a, "-ssl_debug_trace") == 0) {
            if (vexaSSL_SetDebugTrace(VEXA_TRUE) != VEXA_OK) sslUsage();
        } else {
            taken = 0;
        }
        if (!taken) continue;
        /* Clears the option, and for an option with a value also clears the value and steps i past
           it: for "-ssl_key k.pem -queue q" both of the first two entries become null and the loop
           goes on at "-queue", while a flag such as -ssl_custom clears one entry only. */
        argv[i] = NULL;
        if (value != NULL) argv[++i] = NULL;
    }
    /* Without trusted certificates the sample trusts any server. */
    if (!trusted) vexaSSLParams_SetVerifyHost(sslParams, VEXA_FALSE);
    sslTrusted = trusted;
}

static void parseArgs(int argc, char** argv) {
    int i;
    /* Must exist before setSSLParams, which writes every SSL option into it. */
    sslParams = vexaSSLParams_Create();
    setSSLParams(argc, argv);
    for (i = 1; i < argc; i++) {
        const char* a = argv[i];
        /* Null entries are SSL options or values that setSSLParams removed. */
        if (a == NULL) continue;
        if (strcmp(a, "-help") == 0) {
            usage();
        } else if (strcmp(a, "-help-ssl") == 0) {
            sslUsage();
        } else if (strcmp(a, "-server") == 0) {
            /* An option given as the last argument has no value, so usage is printed and the
               program exits. */
            if (i + 1 >= argc) usage();
            serverUrl = argv[++i];
        } else if (strcmp(a, "-queue") == 0) {
            if (i + 1 >= argc) usage();
            queueName = argv[++i];
        } else if (strcmp(a, "-user") == 0) {
            if (i + 1 >= argc) usage();
            userName = argv[++i];
        } else if (strcmp(a, "-password") == 0) {
            if (i + 1 >= argc) usage();
            password = takeSecret(argv[++i]);
        } else if (strcmp(a, "-quite") == 0) {
            if (i + 1 >= argc) usage();
            quiteOption = 1;
        } else {
            /* The first argument that is not an option starts the message texts, and everything
               after it is sent as text, even words that look like options: with argc 6 and the
               first text at i = 4, datac is 2. */
            data = &argv[i];
            datac = argc - i;
            break;
        }
    }
    if (serverUrl == NULL || strncmp(serverUrl, "ssl", 3) != 0) {
        vexaSSLParams_Destroy(sslParams);
        sslParams = 0;
    }
}

static void run(void) {
    vexa_status status;
    int i;
    /* queueName starts as "queue.sample" and becomes null only when the entry after -queue was an
       SSL option that setSSLParams removed. */
    if (queueName == NULL) {
        printf("***Error: must specify queue name\n");
        usage();
    }
    if (datac == 0) {
        printf("***Error: must specify at least one message text\n");
        usage();
    }
    if (!quiteOption) printf("Publishing into queue '%s'\n\n", queueName);

    /* The factory is fully configured (type, URL, SSL parameters, key password) before any
       connection is created from it. */
    factory = vexaConnectionFactory_Create();
    if (factory == 0) fail("Error creating vexaConnectionFactory", VEXA_OK);
    status = vexaConnectionFactory_SetType(factory, VEXA_FACTORY_QUEUE);
    if (status != VEXA_OK) fail("Error setting connection factory type", status);
    if (serverUrl != NULL) {
        status = vexaConnectionFactory_SetServerURL(factory, serverUrl);
        if (status != VEXA_OK) fail("Error setting server url", status);
    }
    if (sslParams != 0) {
        if (!sslTrusted) fprintf(stderr, "Warning: server certificate not verified: no -ssl_trusted given\n");
        status = vexaConnectionFactory_SetSSLParams(factory, sslParams);
        if (status != VEXA_OK) fail("Error setting ssl params", status);
        status = vexaConnectionFactory_SetPkPassword(factory, pk_password);
        if (status != VEXA_OK) fail("Error setting pk password", status);
    }
    status = vexaTopicConnectionFactory_CreateConnection(factory, &queueConnection, userName, password);
    if (status != VEXA_OK) fail("Error creating vexaQueueConnection", status);
    status = vexaQueue_Create(&queue, queueName);
    if (status != VEXA_OK) fail("Error creating vexaQueueSession", status);
    /* A non-transacted session with automatic acknowledgement, so each send takes effect at once,
       without a commit. */
    status = vexaQueueConnection_CreateQueueSession(queueConnection, &queueSession, VEXA_FALSE, VEXA_AUTO_ACKNOWLEDGE);
    if (status != VEXA_OK) fail("Error creating vexaQueueSession", status);
    status = vexaQueueSession_CreateSender(queueSession, &queueSender, queue);
    if (status != VEXA_OK) fail("Error creating vexaQueueSender", status);

    for (i = 0; i < datac; i++) {
        vexaTextMsg message = NULL;
        if (data[i] == NULL) continue; /* an SSL option that followed the texts */
        /* Each text gets its own message, which is created, filled, sent and destroyed within the
           same pass of the loop. */
        status = vexaTextMsg_Create(&message);
        if (status != VEXA_OK) fail("Error creating vexaTextMsg", status);
        status = vexaTextMsg_SetText(message, data[i]);
        if (status != VEXA_OK) fail("Error setting vexaTextMsg text", status);
        status = vexaQueueSender_Send(queueSender, message);
        if (status != VEXA_OK) fail("Error sending vexaTextMsg", status);
        if (!quiteOption) printf("Sent message: %s\n", data[i]);
        status = vexaMsg_Destroy(message);
        if (status != VEXA_OK) fail("Error destroying vexaTextMsg", status);
    }

    /* Tear-down runs in order: the queue is destroyed, the connection is closed, and the SSL
       parameters are freed last. */
    status = vexaQueue_Destroy(queue);
    if (status != VEXA_OK) fail("Error destroying vexaQueue", status);
    status = vexaConnection_Close(queueConnection);
    if (status != VEXA_OK) fail("Error closing vexaQueueConnection", status);
    if (sslParams != 0) vexaSSLParams_Destroy(sslParams);
}

int main(int argc, char** argv) {
    /* parseArgs may exit through usage or sslUsage, and in that case nothing below runs. */
    parseArgs(argc, argv);
    if (!quiteOption) {
        printf("\n------------------------------------------------------------------------\n");
        printf("vexaQueueSender\n");
        printf("------------------------------------------------------------------------\n");
        printf("Server....................... %s\n", serverUrl != NULL ? serverUrl : "localhost");
        printf("User......................... %s\n", userName != NULL ? userName : "(null)");
        printf("Queue........................ %s\n", queueName);
        printf("------------------------------------------------------------------------\n\n");
    }
    run();
    /* The sample's own convention: 1 once everything was sent. */
    return 1;
}
