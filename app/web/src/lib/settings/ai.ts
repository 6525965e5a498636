// The AI assistants page's records and texts: what the core answers about its assistant server and
// the clients it can register in, and the words each state of them is shown with.

export type AssistantClientId = 'claude_desktop' | 'codex';

export interface McpClientState {
  client: AssistantClientId | string;
  config_path: string | null;
  detected: boolean;
  configured: boolean;
}

/** `mcp_info`: the executable, the clients in the core's order, the Claude Code line, the tools. */
export interface McpInfo {
  exe: string;
  clients: McpClientState[];
  claude_code_command: string;
  tools: string[];
}

/** `mcp_status` and `mcp_set_running`: the switch and the assistant processes now running. */
export interface McpStatus {
  running: boolean;
  servers: number;
}

export interface AssistantClient {
  name: string;
  restartHint: string;
  installHint: string;
}

export const assistantClients: Record<AssistantClientId, AssistantClient> = {
  claude_desktop: {
    name: 'Claude Desktop',
    restartHint: 'Quit and reopen Claude Desktop after pressing Start.',
    installHint: 'Install Claude Desktop first.',
  },
  codex: {
    name: 'Codex',
    restartHint: 'Start a new Codex session after pressing Start.',
    installHint: 'Install Codex first.',
  },
};

/** The table's entry of a client; a client the page does not know by name shows its id. */
export function clientEntry(client: string): AssistantClient {
  return (
    assistantClients[client as AssistantClientId] ?? {
      name: client,
      restartHint: '',
      installHint: '',
    }
  );
}

export const examplePrompts: readonly string[] = [
  'Make Assetto Corsa run as fast as possible on my PC, I only care about drifting.',
  'My wheel is a Logitech G29. Set up steering and force feedback for drifting.',
  'Turn on the CSP options that make tyre smoke look better, but keep my FPS.',
  'What did you change? Put everything back the way it was.',
];

export const PRODUCT = 'Vyre Ridirad Aduvode';
export const START_FIRST = 'Press Start first';
export const COPIED_MS = 1600;
export const STATUS_POLL_MS = 2000;

// How to reconnect stands once, in the power card's note: the toast and the waiting line only point there.
export const startedText = 'MCP started. Now restart the connection in your AI app, as the card says.';
export const stoppedText = 'MCP stopped.';

/** The power card's sentence about the assistant processes, before "Stops by itself…". */
export function serversText(running: boolean, servers: number): string {
  if (!running) {
    return `AI apps can't read or change your settings until you press Start. It is stopped every time ${PRODUCT} opens.`;
  }
  if (servers > 0) return `${servers} AI app${servers === 1 ? '' : 's'} connected. Stops by itself when you close ${PRODUCT}.`;
  return `Waiting for an AI app to connect. Stops by itself when you close ${PRODUCT}.`;
}

export interface ClientView {
  chip: string;
  chipClass: string;
  line: string;
  button: string;
  primary: boolean;
}

/**
 * What a client's card shows: its chip, its line and its button, by what the core found. While the
 * server is stopped the card cannot be used, so it does not offer to connect.
 */
export function clientView(c: McpClientState, connecting: boolean, running = true): ClientView {
  const entry = clientEntry(c.client);
  const chip = c.configured ? '● Connected' : c.detected ? 'Detected' : 'Not found';
  const line = c.configured
    ? entry.restartHint
    : c.detected
      ? `Adds ${PRODUCT} to its MCP servers. Your other servers are kept.`
      : running
        ? `${entry.installHint} You can still connect now.`
        : entry.installHint;
  return {
    chip,
    chipClass: c.configured ? 'ok' : '',
    line,
    button: connecting ? 'Connecting…' : c.configured ? 'Reconnect' : 'Connect',
    primary: !c.configured,
  };
}

/** A tool's name as a chip shows it. */
export function toolLabel(name: string): string {
  return name.replaceAll('_', ' ');
}

/** The stdio server command of other assistant apps: the quoted executable and `--mcp`. */
export function rawCommand(exe: string): string {
  return `"${exe}" --mcp`;
}
