// The built-in templates' ids and names, for the header's template label. The templates module
// is looked up at build time so that the preview builds whether or not it is part of the build.
interface TemplatesModule {
  builtinTemplates?: readonly { id: string; name: string }[];
}

const modules = import.meta.glob<TemplatesModule>("/src/lib/themes.ts", { eager: true });

export const builtinTemplateNames: readonly { id: string; name: string }[] =
  Object.values(modules)[0]?.builtinTemplates ?? [];
