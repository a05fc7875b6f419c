// The bridge the page gets in these tests instead of the shell's. It is serialised into the page
// by addInitScript, so it must not use anything from its module. Each command answers from
// `replies` ({value} resolves, {error} rejects with that plain value, as the shell does); a
// command without a reply stays pending until the test settles it, which is how tests hold a
// connect or a status call open. Every call is recorded in order.
export function installStubBridge(initialReplies) {
  const replies = { ...initialReplies };
  const calls = [];
  const pending = [];
  const listeners = new Map();

  function answer(reply, resolve, reject) {
    if ("error" in reply) reject(reply.error);
    else resolve(reply.value);
  }

  window.stubBridge = {
    calls,
    setReply(command, reply) {
      replies[command] = reply;
    },
    holdReplies(command) {
      delete replies[command];
    },
    pendingCount(command) {
      return pending.filter((call) => call.command === command).length;
    },
    settle(command, reply) {
      const index = pending.findIndex((call) => call.command === command);
      if (index < 0) throw new Error(`no pending ${command} call`);
      const [call] = pending.splice(index, 1);
      answer(reply, call.resolve, call.reject);
    },
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler({ payload });
    },
  };

  window.bridge = {
    invoke(command, args) {
      calls.push({ command, args: args === undefined ? null : args });
      return new Promise((resolve, reject) => {
        const reply = replies[command];
        if (reply) answer(reply, resolve, reject);
        else pending.push({ command, resolve, reject });
      });
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
    },
  };
}
