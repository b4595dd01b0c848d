// The brand's drawing functions, exposed to every script of the page as OrvaneBrand.
import { hero, mark, sett, smallIcon } from "./draw";

declare global {
  interface Window {
    OrvaneBrand: {
      mark: typeof mark;
      hero: typeof hero;
      smallIcon: typeof smallIcon;
      sett: typeof sett;
    };
  }
}

window.OrvaneBrand = Object.freeze({ mark, hero, smallIcon, sett });
