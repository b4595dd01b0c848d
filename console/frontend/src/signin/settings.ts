// Addresses and names this window builds on. They are settings: a deployment changes them here
// together (the core keeps the same registry domain in its own settings).

// The hosted controller: its admin API address and the Controller ID it signs for.
export const HOSTED_API = "https://control.orvane.net";
export const HOSTED_AUD = "orvane-hosted";
// What the hosted controller is called on the setup form.
export const HOSTED_LABEL = "Orvane, hosted";

// The agent's download page, opened in the system browser from the hand-off card.
export const AGENT_DOWNLOAD = "https://orvane.net/download/agent";

// A checked handle "acme" is known as "acme.orvane.net".
export const REGISTRY_DOMAIN = "orvane.net";

// Issuer hosts named by their provider's word; anything else shows its host name.
export const PROVIDER_HOSTS: readonly (readonly [host: string, word: string])[] = [
  ["login.microsoftonline.com", "Microsoft"],
  ["login.microsoft.com", "Microsoft"],
  ["sts.windows.net", "Microsoft"],
  ["accounts.google.com", "Google"],
  ["www.googleapis.com", "Google"],
];
