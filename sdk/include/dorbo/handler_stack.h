/* Size of the stack on which the SDK runs an application's panel handlers
 * (see dorbo_on_handler_stack in dorbo.h). Shared with the assembly. */
#ifndef DORBO_HANDLER_STACK_H
#define DORBO_HANDLER_STACK_H
#define DORBO_HANDLER_STACK_SIZE 1024
#endif
