// Values fixed when the front end is built.
declare const __VYRE_WEBSITE_URL__: string | undefined;

/** The maker's website, where a player can always download the latest version. */
export const websiteUrl: string =
  typeof __VYRE_WEBSITE_URL__ === 'string' && __VYRE_WEBSITE_URL__ ? __VYRE_WEBSITE_URL__ : 'https://vyre-ridirad-aduvode.app';
