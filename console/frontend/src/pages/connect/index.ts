// Connect to network: the band, the agent's passkey card, the palette's T and the org reset.
import { paletteHooks } from "../../frame/paletteview";
import { installConnect, openConnect } from "./connect";

installConnect();
paletteHooks.commands.connect = () => void openConnect();

export { openConnect };
