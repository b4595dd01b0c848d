// Connect to network: the band, the agent's passkey card, Ctrl K T and the org reset.
import { installConnect } from "./connect";

installConnect();

export { openConnect } from "./connect";
