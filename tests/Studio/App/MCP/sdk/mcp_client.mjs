// Drives the program's MCP service with the official MCP client through the bridge.
//   node mcp_client.mjs <bridge.py> <port> <calls JSON> [--protocol] [--second] [--wait-close]
// Prints one JSON object per line: the initialize result, the tool names, one line
// per tool call (its result, or the error the client raised), with --protocol the
// answers to a ping, an unknown method and a 10 MiB request, whether a second
// bridge was refused, and, with --wait-close, that the connection closed when the
// program stopped.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { ListResourcesResultSchema } from "@modelcontextprotocol/sdk/types.js";

const [bridge, port, callsJson, ...flags] = process.argv.slice(2);
const calls = JSON.parse(callsJson ?? "[]");
const emit = (o) => process.stdout.write(JSON.stringify(o) + "\n");

function makeClient() {
  const transport = new StdioClientTransport({
    command: "python3",
    args: [bridge, "--port", String(port)],
    stderr: "inherit",
  });
  const client = new Client({ name: "korvane-tests", version: "1.0.0" });
  return { client, transport };
}

const withTimeout = (p, ms, what) =>
  Promise.race([p, new Promise((_, reject) => setTimeout(() => reject(new Error(what + " timed out")), ms))]);

try {
  const { client, transport } = makeClient();
  let closed = false;
  let onClosed = null;
  transport.onclose = () => {
    closed = true;
    if (onClosed) onClosed();
  };
  await client.connect(transport);
  emit({ event: "initialized", serverInfo: client.getServerVersion(), capabilities: client.getServerCapabilities() });
  const tools = await client.listTools();
  emit({ event: "tools", names: tools.tools.map((t) => t.name), tools: tools.tools });
  for (const c of calls) {
    try {
      const result = await client.callTool({ name: c.name, arguments: c.arguments ?? {} });
      emit({ event: "call", name: c.name, result });
    } catch (e) {
      emit({ event: "call", name: c.name, error: String(e) });
    }
  }
  if (flags.includes("--protocol")) {
    const outcome = async (what, p) => {
      try {
        const result = await withTimeout(p, 60000, what);
        emit({ event: what, ok: true, result });
      } catch (e) {
        emit({ event: what, ok: false, code: e && e.code, error: String(e) });
      }
    };
    await outcome("ping", client.ping());
    await outcome("unknown-method", client.request({ method: "resources/list" }, ListResourcesResultSchema));
    const big = "-- " + "x".repeat(10 * 1024 * 1024) + "\nreturn 1";
    await outcome("big-request", client.callTool({ name: "run_lua_on_server", arguments: { code: big } }));
    const after = await client.callTool({ name: "get_app_status", arguments: {} });
    emit({ event: "call", name: "get_app_status", result: after });
  }
  if (flags.includes("--second")) {
    const second = makeClient();
    try {
      await withTimeout(second.client.connect(second.transport), 15000, "second connect");
      emit({ event: "second", refused: false });
      await second.client.close();
    } catch (e) {
      emit({ event: "second", refused: true, error: String(e) });
    }
    // The first connection still works.
    const after = await client.callTool({ name: "get_app_status", arguments: {} });
    emit({ event: "call", name: "get_app_status", result: after });
  }
  if (flags.includes("--wait-close")) {
    const waitClosed = new Promise((resolve) => {
      onClosed = resolve;
      if (closed) resolve();
    });
    emit({ event: "waiting-close" });
    await withTimeout(waitClosed, 15000, "close");
    emit({ event: "closed" });
  } else {
    await client.close();
  }
  process.exit(0);
} catch (e) {
  emit({ event: "failed", error: String(e && e.stack ? e.stack : e) });
  process.exit(1);
}
